qn_fuzz(NAME h264_bitstream LABELS media SOURCES h264_bitstream_fuzz.cpp LIBS qn_codecs_video)
