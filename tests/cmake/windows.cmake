# The Win32 pieces' tests, cross-built by the windows preset (tools/run-tests.sh
# builds it before ctest), run under Wine as one test that fails on any failed
# case. Without the windows build tree or Wine it is skipped and says why.
if(WIN32)
  return()
endif()

set(TOLVO_WINDOWS_BINARY_DIR "${PROJECT_SOURCE_DIR}/build/windows"
    CACHE PATH "Build tree of the windows preset")
# Debian keeps the 64-bit loader off PATH.
find_program(TOLVO_WINE64 NAMES wine64 wine PATHS /usr/lib/wine)
set(wine "${TOLVO_WINE64}")
if(NOT TOLVO_WINE64)
  set(wine /usr/lib/wine/wine64)
endif()

set(windows_exe "${TOLVO_WINDOWS_BINARY_DIR}/tests/windows_tests.exe")
if(NOT EXISTS "${windows_exe}" OR NOT TOLVO_WINE64)
  message(STATUS "Windows tests: skipped until ${windows_exe} is built and Wine is installed")
endif()
add_test(NAME windows_tests
         COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/run-if-built.sh"
                 --needs "${wine}" "tools/install-deps.sh installs wine64"
                 --needs "${windows_exe}"
                 "cmake --preset windows && cmake --build --preset windows builds it (tools/run-tests.sh does)"
                 -- "${CMAKE_COMMAND}" -E env WINEDEBUG=-all
                 "WINEPREFIX=${PROJECT_BINARY_DIR}/wine-prefix" "${wine}" "${windows_exe}")
# The first start of Wine creates its prefix, which takes a while.
set_tests_properties(windows_tests PROPERTIES TIMEOUT 600 LABELS windows SKIP_RETURN_CODE 77)
