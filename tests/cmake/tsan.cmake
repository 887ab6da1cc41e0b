# The run protocol's races under ThreadSanitizer: tools/run-tests.sh builds the
# integration suite with the tsan preset first, and these tests run cases of
# it one per process, failing on any race reported.
if(WIN32 OR CMAKE_CXX_FLAGS MATCHES "sanitize")
  return()
endif()

set(TOLVO_TSAN_BINARY_DIR "${PROJECT_SOURCE_DIR}/build/tsan"
    CACHE PATH "Build tree of the tsan preset")
foreach(name IN ITEMS RunsStress.RapidRestartsAndChoicesEndWithExactlyOneReadyRun
                      Runs.TwoQuickRestartsLeaveOnlyTheLastRun
                      Runs.RestartWhileWaitingEndsTheFirstRunAtOnce
                      Runs.RuntimeKilledFromOutsideIsReportedOnce
                      Runs.RuntimeEndingBeforeItIsInstalledIsReported
                      Runs.QuittingEndsALaunchingRuntimeWithItsChildren)
  add_test(NAME "tsan.${name}"
           COMMAND "${CMAKE_COMMAND}" -E env "TSAN_OPTIONS=halt_on_error=1 exitcode=66"
                   "${TOLVO_TSAN_BINARY_DIR}/tests/integration" "--gtest_filter=${name}")
  set_tests_properties("tsan.${name}" PROPERTIES LABELS tsan TIMEOUT 300)
endforeach()
