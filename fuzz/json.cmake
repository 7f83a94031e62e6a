# The JSON reader of API bodies: containers from outside text.
qn_fuzz(json LABELS model SOURCES json_fuzz.cpp LIBS qn_container)
