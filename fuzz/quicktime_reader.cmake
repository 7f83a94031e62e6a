qn_fuzz(NAME quicktime_reader LABELS storage SOURCES quicktime_reader_fuzz.cpp
  LIBS qn_quicktime qn_codecs_video qn_container qn_util)
