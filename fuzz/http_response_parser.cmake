# The loaders' reply parser: the fuzz input chooses where the reply is split into reads.
qn_fuzz(NAME http_response_parser LABELS http SOURCES http_response_parser_fuzz.cpp
  LIBS qn_network_client_urlloader)
