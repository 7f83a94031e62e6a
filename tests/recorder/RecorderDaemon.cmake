# The headless program vistrel-recorder as a service: its log (levels, volume, the run's file),
# against the camera simulator. The long outage case runs as a test of its own.
qn_test(NAME recorder_log LABELS recorder TIMEOUT 900
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecorderLogTest.cpp
  LIBS qn_rtsp_stream_testsupport qn_storage_testsupport qn_testsupport)
target_compile_definitions(test_recorder_log PRIVATE QN_RECORDER_PROGRAM="$<TARGET_FILE:vistrel-recorder>")
add_dependencies(test_recorder_log vistrel-recorder)
set_property(TEST recorder_log APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=-RecorderLog.ACameraDownForFiveMinutesLeavesAFewLines")
add_test(NAME recorder_log_outage COMMAND test_recorder_log)
set_tests_properties(recorder_log_outage PROPERTIES LABELS recorder TIMEOUT 900
  ENVIRONMENT "${QN_TEST_ENVIRONMENT};GTEST_FILTER=RecorderLog.ACameraDownForFiveMinutesLeavesAFewLines")
