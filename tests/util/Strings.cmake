# The string utilities and memSearch.
qn_test(NAME util_strings LABELS util SOURCES StringsTest.cpp LIBS qn_container)
