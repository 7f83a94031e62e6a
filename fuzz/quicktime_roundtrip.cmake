qn_fuzz(NAME quicktime_roundtrip LABELS storage SOURCES quicktime_roundtrip_fuzz.cpp
  LIBS qn_quicktime qn_codecs_video qn_container qn_util)
