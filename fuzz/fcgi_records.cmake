# The FastCGI request reader: records and name-value pairs, split into reads where the input says.
qn_fuzz(NAME fcgi_records LABELS api SOURCES fcgi_records_fuzz.cpp LIBS qn_httpserver_fastcgi_records)
