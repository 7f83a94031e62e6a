# Recordings of real RTSP servers through both camera engines and the output stream: VLC serving
# a five-minute file, a camera simulator killed and restarted again and again, and the default
# engine's sound. They take minutes of real time each, so they run as three entries side by side.
qn_test(NAME rtsp_recording LABELS media TIMEOUT 1200 SHARDS 3
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RtspRecordingTest.cpp ${CMAKE_CURRENT_LIST_DIR}/QtTestMedia.cpp
  LIBS qn_recorder_outputstreams qn_network_inputstreams qn_network_inputstreams_ffmpeg qn_rtsp_stream_testsupport
       qn_db_sqlite qn_storage qn_quicktime qn_codecs_video qn_container qn_util qn_storage_testsupport
       Poco::JSON Poco::Foundation)
