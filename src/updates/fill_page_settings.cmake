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
# The scratch copy sits beside OUT's folder, never in it: every file of that
# folder is embedded.
get_filename_component(out_dir "${OUT}" DIRECTORY)
set(scratch "${out_dir}.updates.js.tmp")
file(WRITE "${scratch}" "${script}")
file(COPY_FILE "${scratch}" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${scratch}")
