# The shell's entry on the headless backend, run by the integration tests of
# exit codes.
if(NOT WIN32)
  add_executable(tolvo-headless-shell "${CMAKE_CURRENT_SOURCE_DIR}/exit_codes/headless_shell_main.cc")
  target_link_libraries(tolvo-headless-shell PRIVATE tolvo_shell tolvo_platform_headless)
  add_dependencies(integration tolvo-headless-shell)
endif()
