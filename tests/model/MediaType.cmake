qn_test(NAME media_type LABELS model
  SOURCES MediaTypeTest.cpp MediaTypeFfmpegTest.cpp
  LIBS qn_container qn_codecs_video PkgConfig::FFMPEG)
