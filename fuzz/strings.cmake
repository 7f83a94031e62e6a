# The string functions that read camera and client bytes.
qn_fuzz(NAME strings LABELS util SOURCES strings_fuzz.cpp LIBS qn_container)
