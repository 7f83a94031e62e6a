# The servers' request parser: the fuzz input chooses where the request is split into reads.
qn_fuzz(NAME http_request_parser LABELS api SOURCES http_request_parser_fuzz.cpp LIBS qn_httpserver_directhttp)
