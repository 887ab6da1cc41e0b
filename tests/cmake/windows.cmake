# The Win32 pieces' tests, cross-built by the windows preset (tools/run-tests.sh
# builds it before ctest), run under Wine as one test that fails on any failed
# case.
if(WIN32)
  return()
endif()

set(TOLVO_WINDOWS_BINARY_DIR "${PROJECT_SOURCE_DIR}/build/windows"
    CACHE PATH "Build tree of the windows preset")
# Debian keeps the 64-bit loader off PATH.
find_program(TOLVO_WINE64 NAMES wine64 wine PATHS /usr/lib/wine)

if(TOLVO_WINE64)
  add_test(NAME windows_tests
           COMMAND "${CMAKE_COMMAND}" -E env WINEDEBUG=-all
                   "WINEPREFIX=${PROJECT_BINARY_DIR}/wine-prefix"
                   "${TOLVO_WINE64}" "${TOLVO_WINDOWS_BINARY_DIR}/tests/windows_tests.exe")
else()
  message(WARNING "wine64 was not found (tools/install-deps.sh installs it); windows_tests fails")
  add_test(NAME windows_tests COMMAND "${CMAKE_COMMAND}" -E false)
endif()
# The first start of Wine creates its prefix, which takes a while.
set_tests_properties(windows_tests PROPERTIES TIMEOUT 600 LABELS windows)
