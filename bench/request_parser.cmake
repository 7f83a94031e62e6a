# Request heads: the servers' parser beside Debian's C HTTP parser in request mode.
find_path(QN_HTTP_PARSER_INCLUDE http_parser.h)
find_library(QN_HTTP_PARSER_LIBRARY NAMES libhttp_parser.a http_parser)
if(QN_HTTP_PARSER_INCLUDE AND QN_HTTP_PARSER_LIBRARY)
  qn_bench(NAME request_parser SOURCES RequestParserBench.cpp LIBS qn_httpserver_directhttp ${QN_HTTP_PARSER_LIBRARY})
  if(TARGET bench_request_parser)
    target_include_directories(bench_request_parser PRIVATE ${QN_HTTP_PARSER_INCLUDE})
  endif()
endif()
