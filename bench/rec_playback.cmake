# N playbacks of one recording at speed 1 on the recorded-video handler, as H.264 parts or as JPEG
# pictures of the key frames, run by bench/rec_playback.sh (a plain program: it plays for a fixed
# time).
add_executable(rec_playback RecPlayback.cpp H264Samples.cpp)
target_link_libraries(rec_playback PRIVATE qn_httpserver_crud_playback qn_recorder_outputstreams qn_db_sqlite
  qn_quicktime qn_codecs_video qn_util)
