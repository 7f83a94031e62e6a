qn_fuzz(NAME media LABELS model SOURCES media_fuzz.cpp LIBS qn_codecs_video qn_container)
