# Page-script tests: every tests/js/*.test.mjs runs in Node's test runner (with jsdom from
# npm). A setup test installs the locked npm packages first when they are missing or stale.
set(js_dir "${PROJECT_SOURCE_DIR}/tests/js")

add_test(NAME js_npm_ci COMMAND "${NODE_EXECUTABLE}"
         "${PROJECT_SOURCE_DIR}/tools/ensure-npm-packages.mjs" "${js_dir}")
set_tests_properties(js_npm_ci PROPERTIES FIXTURES_SETUP js_packages LABELS js TIMEOUT 600)

file(GLOB js_tests CONFIGURE_DEPENDS "${js_dir}/*.test.mjs")
foreach(js_test IN LISTS js_tests)
  get_filename_component(stem "${js_test}" NAME_WE)
  add_test(NAME "js_${stem}" COMMAND "${NODE_EXECUTABLE}" --test "${js_test}"
           WORKING_DIRECTORY "${js_dir}")
  set_tests_properties("js_${stem}" PROPERTIES FIXTURES_REQUIRED js_packages LABELS js)
endforeach()
