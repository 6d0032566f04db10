# Update settings shared by the page's update check and the updater script:
# the catalogue and download endpoints and the catalogue's verification key
# (a P-256 public key as JWK coordinates). Written once into
# ${RELAYDECK_UPDATE_SETTINGS_DIR}/update-settings.json; the shell serves that
# file to the page and the updater script is built with it.
#
# The defaults are development values: the private half of the development
# key lives in tests/fixtures/updates/dev-signing-key.pem, so a release build
# must bring its own key. Included by every folder that needs the values
# (each gets its own copy of the variables); writing is idempotent.

set(RELAYDECK_UPDATE_CATALOGUE_URL "https://updates.relaydeck.example/catalogo.json"
    CACHE STRING "Update catalogue endpoint (HTTPS, path /catalogo.json)")
set(RELAYDECK_UPDATE_DOWNLOAD_URL "https://downloads.relaydeck.example/"
    CACHE STRING "Download endpoint (HTTPS, ends in /; the installer's file name is appended)")
set(_dev_key_x "yz2nQUAhgjjVgV4pbPIhndgJFafayBc9SqPisJyC_xc")
set(_dev_key_y "OkUOzIJqKhDq8Z54emdtcqYcs270tCg1m_O3oX5BfWE")
set(RELAYDECK_UPDATE_KEY_X "${_dev_key_x}" CACHE STRING "Catalogue verification key: JWK x (base64url, 43 characters)")
set(RELAYDECK_UPDATE_KEY_Y "${_dev_key_y}" CACHE STRING "Catalogue verification key: JWK y (base64url, 43 characters)")
# The window's install rules may declare the same option; either declaration wins harmlessly.
option(RELAYDECK_RELEASE "Release build: refuses development keys" OFF)

# The build number this program carries; the catalogue must offer a greater one.
set(RELAYDECK_BUILD_NUMBER 2026122005)

if(NOT RELAYDECK_UPDATE_CATALOGUE_URL MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?/catalogo\\.json$")
  message(FATAL_ERROR "RELAYDECK_UPDATE_CATALOGUE_URL must be https://HOST/catalogo.json")
endif()
if(NOT RELAYDECK_UPDATE_DOWNLOAD_URL MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~-]+)*/$")
  message(FATAL_ERROR "RELAYDECK_UPDATE_DOWNLOAD_URL must be an https:// address ending in /")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/check_update_key.cmake)
relaydeck_check_update_key("${RELAYDECK_UPDATE_KEY_X}" "${RELAYDECK_UPDATE_KEY_Y}" "${_dev_key_x}" "${_dev_key_y}"
                           _key_fault)
if(_key_fault STREQUAL "DEVELOPMENT")
  set(RELAYDECK_UPDATE_DEV_KEY ON)
else()
  set(RELAYDECK_UPDATE_DEV_KEY OFF)
endif()
if(RELAYDECK_RELEASE AND RELAYDECK_UPDATE_DEV_KEY)
  message(FATAL_ERROR "A release build needs the maker's catalogue key: set RELAYDECK_UPDATE_KEY_X and "
                      "RELAYDECK_UPDATE_KEY_Y (the development key's private half is public).")
endif()

set(RELAYDECK_UPDATE_SETTINGS_DIR ${CMAKE_BINARY_DIR}/update-settings)
set(RELAYDECK_UPDATE_SETTINGS ${RELAYDECK_UPDATE_SETTINGS_DIR}/update-settings.json)
file(CONFIGURE OUTPUT ${RELAYDECK_UPDATE_SETTINGS} CONTENT
  "{\"build\":${RELAYDECK_BUILD_NUMBER},\"catalogue\":\"${RELAYDECK_UPDATE_CATALOGUE_URL}\",\
\"download\":\"${RELAYDECK_UPDATE_DOWNLOAD_URL}\",\"key\":{\"kty\":\"EC\",\"crv\":\"P-256\",\
\"x\":\"${RELAYDECK_UPDATE_KEY_X}\",\"y\":\"${RELAYDECK_UPDATE_KEY_Y}\"}}\n")
