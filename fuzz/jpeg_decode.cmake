qn_fuzz(NAME jpeg_decode LABELS media SOURCES jpeg_decode_fuzz.cpp LIBS qn_codecs_video qn_container)
