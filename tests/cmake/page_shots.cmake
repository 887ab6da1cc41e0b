# Screenshots of the bootstrap page rendered by WebKitGTK under Xvfb, served as the shell
# serves it, with checks that the page passes its own content security policy. The PNGs land
# in <build>/artifacts/page-shots.
if(WIN32)
  return()
endif()

add_executable(page_shots "${PROJECT_SOURCE_DIR}/tests/e2e/page_shots/page_shots.cc")
target_link_libraries(page_shots PRIVATE PkgConfig::GTK nlohmann_json::nlohmann_json
                                         tolvo_test_support GTest::gtest Threads::Threads)
target_compile_definitions(page_shots PRIVATE
  TOLVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TOLVO_BINARY_DIR="${PROJECT_BINARY_DIR}")

find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN)
  add_test(NAME page_shots
           COMMAND "${XVFB_RUN}" -a -s "-screen 0 1920x1200x24 -nolisten tcp"
                   "$<TARGET_FILE:page_shots>")
  set_tests_properties(page_shots PROPERTIES LABELS "e2e;page" TIMEOUT 300)
else()
  message(WARNING "xvfb-run not found: the page screenshots are not run")
endif()
