qn_fuzz(NAME multipart_reader LABELS media SOURCES multipart_reader_fuzz.cpp LIBS qn_network_inputstreams)
