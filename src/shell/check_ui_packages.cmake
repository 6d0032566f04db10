# Fails the build with a clear word when the panel's packages are missing
# (they come from ui/package-lock.json through scripts/setup).
if(NOT EXISTS "${UI}/node_modules/.bin/vite" OR NOT EXISTS "${UI}/node_modules/.bin/tsc")
  message(FATAL_ERROR "The panel's packages are missing: run scripts/setup (npm ci in ui/).")
endif()
