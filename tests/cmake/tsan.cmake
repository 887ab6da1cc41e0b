# The run protocol's races under ThreadSanitizer: tools/run-tests.sh builds the
# integration suite with the tsan preset first, and these tests run cases of
# it one per process, failing on any race reported. Without that build tree
# they are skipped and say why.
if(WIN32 OR CMAKE_CXX_FLAGS MATCHES "sanitize")
  return()
endif()

set(TOLVO_TSAN_BINARY_DIR "${PROJECT_SOURCE_DIR}/build/tsan"
    CACHE PATH "Build tree of the tsan preset")
set(tsan_integration "${TOLVO_TSAN_BINARY_DIR}/tests/integration")
if(NOT EXISTS "${tsan_integration}")
  message(STATUS "ThreadSanitizer tests: skipped until ${tsan_integration} is built")
endif()
foreach(name IN ITEMS RunsStress.RapidRestartsAndChoicesEndWithExactlyOneReadyRun
                      Runs.TwoQuickRestartsLeaveOnlyTheLastRun
                      Runs.RestartWhileWaitingEndsTheFirstRunAtOnce
                      Runs.AStartWithinTheStepsOfAnEarlierStartLeavesNoStuckStartingState
                      Runs.NoLaunchStartsARuntimeOnceTheExitHasStoppedTheRuntime
                      Runs.RuntimeKilledFromOutsideIsReportedOnce
                      Runs.RuntimeEndingBeforeItIsInstalledIsReported
                      Runs.QuittingEndsALaunchingRuntimeWithItsChildren)
  add_test(NAME "tsan.${name}"
           COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/run-if-built.sh"
                   --needs "${tsan_integration}"
                   "cmake --preset tsan && cmake --build --preset tsan --target integration tolvo-headless-shell builds it (tools/run-tests.sh does)"
                   -- "${CMAKE_COMMAND}" -E env "TSAN_OPTIONS=halt_on_error=1 exitcode=66"
                   "${tsan_integration}" "--gtest_filter=${name}")
  set_tests_properties("tsan.${name}" PROPERTIES LABELS tsan TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
