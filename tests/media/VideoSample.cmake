qn_test(NAME video_sample LABELS media model
  SOURCES VideoSampleTest.cpp
  LIBS qn_codecs_video qn_container ZLIB::ZLIB)
