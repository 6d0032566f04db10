# The libraries of the Windows build, in place of the host's find_package
# results: OpenSSL and Brotli's decoder built by packaging/windows/third-party
# into RELAYDECK_THIRD_PARTY, Debian's header-only Boost and nlohmann/json
# through an include folder that exposes only those two, Boost.URL compiled
# here from its own source header. Everything links statically, so the
# program needs no MinGW DLL beside it.
set(RELAYDECK_THIRD_PARTY ${CMAKE_BINARY_DIR}/third-party CACHE PATH "Where packaging/windows/third-party built the Windows libraries")
set(_tp ${RELAYDECK_THIRD_PARTY})
foreach(needed openssl/lib/libssl.a openssl/lib/libcrypto.a brotli/lib/libbrotlidec.a include/boost include/nlohmann)
  if(NOT EXISTS ${_tp}/${needed})
    message(FATAL_ERROR "${_tp}/${needed} is missing: run scripts/build-windows (it builds the third-party folder)")
  endif()
endforeach()

find_package(Threads REQUIRED)

# Boost's utf8.ipp includes <Windows.h>; MinGW's header is <windows.h>.
set(_shim ${CMAKE_CURRENT_LIST_DIR}/include-shim)

add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
set_target_properties(Boost::headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${_tp}/include;${_shim}"
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${_tp}/include;${_shim}"
  INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")
# Windows 10 APIs; no min/max macros over std::min; Winsock 2 only; the
# wide-character Windows API.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)
add_library(Boost::system INTERFACE IMPORTED GLOBAL)
set_target_properties(Boost::system PROPERTIES INTERFACE_LINK_LIBRARIES Boost::headers)

add_library(relaydeck_boost_url STATIC ${CMAKE_CURRENT_LIST_DIR}/boost_url.cpp)
target_link_libraries(relaydeck_boost_url PUBLIC Boost::headers)
target_compile_options(relaydeck_boost_url PRIVATE -w)
add_library(Boost::url INTERFACE IMPORTED GLOBAL)
set_target_properties(Boost::url PROPERTIES INTERFACE_LINK_LIBRARIES relaydeck_boost_url)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${_tp}/include" INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${_tp}/include")

add_library(OpenSSL::Crypto STATIC IMPORTED GLOBAL)
set_target_properties(OpenSSL::Crypto PROPERTIES
  IMPORTED_LOCATION ${_tp}/openssl/lib/libcrypto.a
  INTERFACE_INCLUDE_DIRECTORIES ${_tp}/openssl/include
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${_tp}/openssl/include
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;bcrypt;advapi32;user32")
add_library(OpenSSL::SSL STATIC IMPORTED GLOBAL)
set_target_properties(OpenSSL::SSL PROPERTIES
  IMPORTED_LOCATION ${_tp}/openssl/lib/libssl.a
  INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)

add_library(PkgConfig::BROTLIDEC STATIC IMPORTED GLOBAL)
set_target_properties(PkgConfig::BROTLIDEC PROPERTIES
  IMPORTED_LOCATION ${_tp}/brotli/lib/libbrotlidec.a
  INTERFACE_INCLUDE_DIRECTORIES ${_tp}/brotli/include
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${_tp}/brotli/include)

# No MinGW runtime DLL beside the program: libstdc++, libgcc and winpthreads
# go into every executable.
add_link_options(-static)
# COFF objects hold at most 2^15 sections: Asio's and Beast's templates need more.
add_compile_options(-Wa,-mbig-obj)
