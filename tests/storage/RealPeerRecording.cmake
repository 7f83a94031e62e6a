# Cameras the other tests do not meet (B-frames, slices, 40 Mbit/s, an MP4 through qtdemux, a
# resolution that changes, A-law and G.726 sound, a stream that ends) and stalled cameras, recorded
# end to end through both RTSP engines.
qn_test(NAME real_peer_recording LABELS storage TIMEOUT 900 SHARDS 4
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RealPeerRecordingTest.cpp ${CMAKE_CURRENT_LIST_DIR}/QtTestMedia.cpp
  LIBS qn_recorder_outputstreams qn_network_inputstreams qn_network_inputstreams_ffmpeg qn_rtsp_stream_testsupport
       qn_db_sqlite qn_storage qn_quicktime qn_codecs_video qn_container qn_util qn_storage_testsupport
       Poco::JSON Poco::Foundation)
