# The headless program vistrel-recorder as a service, against the camera simulator: its log
# (levels, volume, the run's file), one recorder per data folder and storage location, the orderly
# end on every ending signal (through scripts/run too), and the installed program with its systemd
# unit. The long outage case runs as a test of its own.
qn_test(NAME recorder_log LABELS recorder TIMEOUT 900
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecorderLogTest.cpp
  LIBS qn_rtsp_stream_testsupport qn_storage_testsupport qn_testsupport)
target_compile_definitions(test_recorder_log PRIVATE QN_RECORDER_PROGRAM="$<TARGET_FILE:vistrel-recorder>")
add_dependencies(test_recorder_log vistrel-recorder)
set_property(TEST recorder_log APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=-RecorderLog.ACameraDownForFiveMinutesLeavesAFewLines")
add_test(NAME recorder_log_outage COMMAND test_recorder_log)
set_tests_properties(recorder_log_outage PROPERTIES LABELS recorder TIMEOUT 900
  ENVIRONMENT "${QN_TEST_ENVIRONMENT};GTEST_FILTER=RecorderLog.ACameraDownForFiveMinutesLeavesAFewLines")

qn_test(NAME recorder_daemon LABELS recorder TIMEOUT 900 SHARDS 3
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecorderDaemonTest.cpp
  LIBS qn_rtsp_stream_testsupport qn_storage_testsupport qn_storage qn_testsupport)
target_compile_definitions(test_recorder_daemon PRIVATE
  QN_RECORDER_PROGRAM="$<TARGET_FILE:vistrel-recorder>"
  QN_BINARY_DIR="${PROJECT_BINARY_DIR}")
add_dependencies(test_recorder_daemon vistrel-recorder)
