# The playback handler's pacing, ends and refusals over scripted recordings, with a clock and a
# timer the test turns.
qn_test(NAME api_rec_video_pacing LABELS api SOURCES RecVideoPullTest.cpp LIBS qn_httpserver_crud_playback)
# Playbacks of segments recorded by the output stream, on the test's loop: H.264 parts decoded by
# ffmpeg, JPEG pictures of the key frames read by ffprobe, changed parameter sets, damaged files.
qn_test(NAME api_rec_video_streamer LABELS api TIMEOUT 600
  SOURCES RecVideoStreamerTest.cpp ${PROJECT_SOURCE_DIR}/tests/storage/QtTestMedia.cpp
  LIBS qn_httpserver_crud_playback qn_recorder_outputstreams qn_db_sqlite qn_storage qn_quicktime qn_codecs_video
       qn_util qn_storage_testsupport Poco::JSON Poco::Foundation)
# Recorded video through the recorder's HTTP server to curl -N and the stream reader, raw-socket
# clients and curl --limit-rate; removal by span checked with sqlite3 and the file listing.
qn_test(NAME api_rec_video LABELS api TIMEOUT 900
  SOURCES RecVideoApiTest.cpp ${PROJECT_SOURCE_DIR}/tests/storage/QtTestMedia.cpp
  LIBS qn_api_testsupport qn_httpserver_crud_playback qn_recorder_outputstreams qn_storage_testsupport
       Poco::JSON Poco::Foundation)
