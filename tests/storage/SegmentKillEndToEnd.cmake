# A recording of the simulated camera through our RTSP client, killed with SIGKILL at chosen
# moments: the driver it kills, and the test that checks the recovered tree.
add_executable(storage_recording_driver ${CMAKE_CURRENT_LIST_DIR}/RecordingKillDriver.cpp)
target_link_libraries(storage_recording_driver PRIVATE qn_recorder_outputstreams qn_recorder_storage
  qn_network_inputstreams qn_network_client_urlloader qn_db_sqlite qn_storage qn_quicktime qn_container qn_util)

qn_test(NAME segment_kill_end_to_end LABELS storage TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SegmentKillEndToEndTest.cpp ${CMAKE_CURRENT_LIST_DIR}/SegmentCrashSupport.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SegmentStream.cpp
  LIBS qn_rtsp_testtools qn_db_sqlite qn_quicktime qn_storage qn_codecs_video qn_container qn_util ZLIB::ZLIB
       qn_storage_testsupport)
add_dependencies(test_segment_kill_end_to_end storage_recording_driver)
target_compile_definitions(test_segment_kill_end_to_end PRIVATE
  QN_RECORDING_DRIVER="$<TARGET_FILE:storage_recording_driver>")
