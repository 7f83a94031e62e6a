# A camera behind a link that loses 5 % of its datagrams (network namespaces, a BPF tc filter),
# recorded over UDP through both RTSP engines.
qn_test(NAME lossy_link_recording LABELS storage TIMEOUT 600 SHARDS 2
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LossyLinkRecordingTest.cpp ${CMAKE_CURRENT_LIST_DIR}/QtTestMedia.cpp
  LIBS qn_recorder_outputstreams qn_network_inputstreams qn_network_inputstreams_ffmpeg qn_db_sqlite qn_storage
       qn_quicktime qn_codecs_video qn_container qn_util qn_storage_testsupport Poco::JSON Poco::Foundation)
