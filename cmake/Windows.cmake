# The Windows cross build: the runtime launcher with the framework pieces it
# stands on, the self-updater's installer step, and a test executable that
# runs under Wine. Nothing here needs a library of the build machine. The
# shell itself, the webview backend and the asset origin are not built for
# Windows (see the README).
set(platform_dir "${PROJECT_SOURCE_DIR}/src/platform")
set(windows_definitions UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)

# The JSON library is header-only, but its folder is the build machine's
# /usr/include, whose C library headers must not reach the cross compiler:
# only its own folder is linked into the build tree.
get_target_property(json_includes nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
foreach(folder IN LISTS json_includes)
  if(EXISTS "${folder}/nlohmann/json.hpp")
    set(json_folder "${folder}/nlohmann")
  endif()
endforeach()
set(json_only "${PROJECT_BINARY_DIR}/json-include")
file(MAKE_DIRECTORY "${json_only}")
file(CREATE_LINK "${json_folder}" "${json_only}/nlohmann" SYMBOLIC)
add_library(tolvo_json_win32 INTERFACE)
target_include_directories(tolvo_json_win32 SYSTEM INTERFACE "${json_only}")

add_library(tolvo_platform_win32 STATIC
  "${platform_dir}/app_registries.cc"
  "${platform_dir}/app_win32.cc"
  "${platform_dir}/http_win32.cc"
  "${platform_dir}/os_error.cc"
  "${platform_dir}/os_error_win32.cc"
  "${platform_dir}/owned_handle_win32.cc"
  "${platform_dir}/paths_win32.cc"
  "${platform_dir}/tasks.cc"
  "${platform_dir}/text.cc"
  "${platform_dir}/url.cc"
  "${platform_dir}/url_domain_win32.cc"
  "${platform_dir}/url_host.cc")
target_include_directories(tolvo_platform_win32 PUBLIC "${PROJECT_SOURCE_DIR}/src")
target_compile_definitions(tolvo_platform_win32 PUBLIC ${windows_definitions})
target_link_libraries(tolvo_platform_win32 PUBLIC tolvo_json_win32 winhttp shell32 ole32 uuid)

# The updater that calls it is not built for Windows; it is compiled so that
# it keeps compiling.
add_library(tolvo_updater_install_win32 OBJECT "${platform_dir}/updater_install_win32.cc")
target_include_directories(tolvo_updater_install_win32 PRIVATE "${PROJECT_SOURCE_DIR}/src")
target_compile_definitions(tolvo_updater_install_win32 PRIVATE ${windows_definitions})
target_link_libraries(tolvo_updater_install_win32 PRIVATE tolvo_json_win32)

tolvo_collect_sources(runtime_srcs "${PROJECT_SOURCE_DIR}/src/runtime")
add_library(tolvo_runtime_win32 STATIC ${runtime_srcs})
target_link_libraries(tolvo_runtime_win32 PUBLIC tolvo_platform_win32 bcrypt)

# GoogleTest has no mingw package; it is built from the packaged sources.
set(TOLVO_GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest sources")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory("${TOLVO_GOOGLETEST_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)

file(GLOB windows_test_srcs CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/windows/*.cc")
add_executable(windows_tests ${windows_test_srcs}
  # The pure rules' tests run here too, against the Windows build of the rules.
  "${PROJECT_SOURCE_DIR}/tests/unit/platform/text_test.cc"
  "${PROJECT_SOURCE_DIR}/tests/unit/runtime/command_line_test.cc"
  "${PROJECT_SOURCE_DIR}/tests/unit/runtime/extended_path_test.cc"
  "${PROJECT_SOURCE_DIR}/tests/unit/runtime/listening_line_test.cc"
  "${PROJECT_SOURCE_DIR}/tests/unit/runtime/runtime_stopped_test.cc"
  "${PROJECT_SOURCE_DIR}/tests/support/local_http_server.cc"
  "${PROJECT_SOURCE_DIR}/tests/support/temp_dir.cc"
  "${PROJECT_SOURCE_DIR}/tests/support/temp_dir_win32.cc")
target_include_directories(windows_tests PRIVATE "${PROJECT_SOURCE_DIR}/tests")
target_link_libraries(windows_tests PRIVATE tolvo_runtime_win32 gtest ws2_32)
set_target_properties(windows_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests")
