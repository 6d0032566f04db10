# Writes the updater's text (the update settings as `const SETTINGS = ...;`
# followed by the script) to TEXT, and as a C++ byte table to OUT.
# Run at build time: cmake -DSETTINGS=... -DSCRIPT=... -DTEXT=... -DOUT=... -P embed_updater.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${SETTINGS}" settings)
string(STRIP "${settings}" settings)
file(READ "${SCRIPT}" script)
set(text "const SETTINGS = ${settings};\n${script}")
file(WRITE "${TEXT}.tmp" "${text}")
file(COPY_FILE "${TEXT}.tmp" "${TEXT}" ONLY_IF_DIFFERENT)
file(READ "${TEXT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUT}.tmp" "// Generated from the updater script and the update settings; do not edit.\n\
#include \"updates/suite_update.hpp\"\n\nnamespace updates {\nnamespace {\n\
const char kText[] = {${bytes}};\n}  // namespace\n\n\
std::string_view updater_script() { return {kText, sizeof(kText)}; }\n\n}  // namespace updates\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
