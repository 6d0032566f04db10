# Writes the page's update check (IN) to OUT with its settings placeholder
# replaced by the build's update settings (SETTINGS, JSON).
# Run at build time: cmake -DSETTINGS=... -DIN=... -DOUT=... -P fill_page_settings.cmake
cmake_minimum_required(VERSION 3.25)
set(marker "/* update settings, filled in when embedded */ null")
file(READ "${SETTINGS}" settings)
string(STRIP "${settings}" settings)
file(READ "${IN}" script)
string(FIND "${script}" "${marker}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${IN} lacks the settings placeholder")
endif()
string(REPLACE "${marker}" "${settings}" script "${script}")
file(WRITE "${OUT}.tmp" "${script}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
