# The servers' query-string split.
qn_fuzz(NAME query_string LABELS api SOURCES query_string_fuzz.cpp LIBS qn_httpserver_common)
