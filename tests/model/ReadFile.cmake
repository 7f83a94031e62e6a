qn_test(NAME read_file LABELS model util SOURCES ReadFileTest.cpp LIBS qn_util)
