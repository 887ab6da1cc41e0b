# The GTK backend and the real shell binary in WebKitGTK windows under Xvfb.
if(WIN32)
  return()
endif()

pkg_check_modules(BROTLI_ENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(XTEST REQUIRED IMPORTED_TARGET x11 xtst)

add_executable(gtk_backend_tests
  "${PROJECT_SOURCE_DIR}/tests/e2e/gtk_backend_test.cc"
  "${PROJECT_SOURCE_DIR}/tests/e2e/x11_input.cc")
target_include_directories(gtk_backend_tests PRIVATE "${PROJECT_SOURCE_DIR}/tests" "${PROJECT_SOURCE_DIR}/src")
target_link_libraries(gtk_backend_tests PRIVATE tolvo_platform_gtk tolvo_context tolvo_test_support
                                                PkgConfig::BROTLI_ENC PkgConfig::XTEST GTest::gtest)
target_compile_definitions(gtk_backend_tests PRIVATE
  TOLVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TOLVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
add_dependencies(gtk_backend_tests tolvo-code-desktop)

add_executable(shell_e2e_tests
  "${PROJECT_SOURCE_DIR}/tests/e2e/shell_e2e_test.cc"
  "${PROJECT_SOURCE_DIR}/tests/e2e/webdriver.cc"
  "${PROJECT_SOURCE_DIR}/tests/e2e/x11_input.cc")
target_include_directories(shell_e2e_tests PRIVATE "${PROJECT_SOURCE_DIR}/tests" "${PROJECT_SOURCE_DIR}/src")
target_link_libraries(shell_e2e_tests PRIVATE tolvo_test_support PkgConfig::CURL PkgConfig::XTEST
                                              GTest::gtest GTest::gtest_main)
target_compile_definitions(shell_e2e_tests PRIVATE
  TOLVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TOLVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
add_dependencies(shell_e2e_tests tolvo-code-desktop)

find_program(XVFB_RUN xvfb-run)
if(NOT XVFB_RUN)
  message(WARNING "xvfb-run not found: the GTK end-to-end tests are not run")
  return()
endif()
set(tolvo_xvfb "${XVFB_RUN}" -a -s "-screen 0 1920x1200x24 -nolisten tcp")

# One Xvfb per binary; the cases inside run one after another on it.
add_test(NAME gtk_backend COMMAND ${tolvo_xvfb} "$<TARGET_FILE:gtk_backend_tests>")
set_tests_properties(gtk_backend PROPERTIES LABELS "e2e" TIMEOUT 300)
find_program(WEBKIT_WEBDRIVER WebKitWebDriver)
if(WEBKIT_WEBDRIVER)
  add_test(NAME shell_e2e COMMAND ${tolvo_xvfb} "$<TARGET_FILE:shell_e2e_tests>")
  set_tests_properties(shell_e2e PROPERTIES LABELS "e2e" TIMEOUT 600)
else()
  message(WARNING "WebKitWebDriver not found (package webkit2gtk-driver): the shell's end-to-end tests are not run")
endif()
