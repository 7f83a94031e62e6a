# The export's head and payload pieces against the whole file written into a buffer.
qn_fuzz(NAME export_stream LABELS api SOURCES export_stream_fuzz.cpp
  LIBS qn_quicktime qn_codecs_video qn_container qn_util)
