# A simulated camera recorded through our RTSP client (and through libavformat) and the output
# stream.
qn_test(NAME segment_end_to_end LABELS storage TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SegmentEndToEndTest.cpp ${CMAKE_CURRENT_LIST_DIR}/QtTestMedia.cpp
  LIBS qn_recorder_outputstreams qn_network_inputstreams qn_network_inputstreams_ffmpeg qn_rtsp_testtools qn_db_sqlite qn_storage qn_quicktime
       qn_codecs_video qn_container qn_util qn_storage_testsupport Poco::JSON Poco::Foundation)
