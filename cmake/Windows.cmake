# The Windows cross build: the Win32 forms of the launcher's process group and
# workspace validation with their portable neighbours, and a test executable
# that runs under Wine. Nothing here needs a library of the build machine.
set(runtime_dir "${PROJECT_SOURCE_DIR}/src/runtime")
add_library(tolvo_runtime_win32 STATIC
  "${runtime_dir}/command_line.cc"
  "${runtime_dir}/extended_path.cc"
  "${runtime_dir}/file_io_win32.cc"
  "${runtime_dir}/os_error.cc"
  "${runtime_dir}/os_error_win32.cc"
  "${runtime_dir}/owned_handle_win32.cc"
  "${runtime_dir}/process_group.cc"
  "${runtime_dir}/process_group_win32.cc"
  "${runtime_dir}/utf.cc"
  "${runtime_dir}/workspace_validation.cc"
  "${runtime_dir}/workspace_validation_win32.cc")
target_include_directories(tolvo_runtime_win32 PUBLIC "${PROJECT_SOURCE_DIR}/src")
target_compile_definitions(tolvo_runtime_win32 PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)

# GoogleTest has no mingw package; it is built from the packaged sources.
set(TOLVO_GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest sources")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory("${TOLVO_GOOGLETEST_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)

file(GLOB windows_test_srcs CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/windows/*.cc")
add_executable(windows_tests ${windows_test_srcs}
  # The pure rules' tests run here too, against the Windows build of the rules.
  "${PROJECT_SOURCE_DIR}/tests/unit/runtime/command_line_test.cc"
  "${PROJECT_SOURCE_DIR}/tests/unit/runtime/extended_path_test.cc")
target_include_directories(windows_tests PRIVATE "${PROJECT_SOURCE_DIR}/tests")
target_link_libraries(windows_tests PRIVATE tolvo_runtime_win32 gtest)
set_target_properties(windows_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests")
