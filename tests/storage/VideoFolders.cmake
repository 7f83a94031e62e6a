# Storage locations, clean-up and the MP4 transcoding queue, on real folders, a real database and
# the ffmpeg and ffprobe programs.
qn_test(NAME video_folders LABELS storage
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VideoFolderManagerTest.cpp
  LIBS qn_recorder_storage qn_recorder_transcoding qn_db_sqlite qn_storage qn_container qnos_linux qn_util
       qn_storage_testsupport)

qn_test(NAME transcoder_queue LABELS storage
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TranscoderQueueTest.cpp
  LIBS qn_recorder_transcoding qn_util qn_storage_testsupport Boost::boost)
