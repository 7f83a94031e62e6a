# Reply parsing throughput beside Debian's C HTTP parser (libhttp-parser-dev) on the same bytes,
# and the header block alone beside POCO's HTTPResponse::read.
find_path(QN_HTTP_PARSER_INCLUDE http_parser.h)
find_library(QN_HTTP_PARSER_LIBRARY NAMES libhttp_parser.a http_parser)
if(QN_HTTP_PARSER_INCLUDE AND QN_HTTP_PARSER_LIBRARY)
  qn_bench(NAME http_parser SOURCES HttpParserBench.cpp
    LIBS qn_network_client_urlloader ${QN_HTTP_PARSER_LIBRARY} Poco::Net Poco::Foundation)
  if(TARGET bench_http_parser)
    target_include_directories(bench_http_parser PRIVATE ${QN_HTTP_PARSER_INCLUDE})
  endif()
else()
  message(STATUS "libhttp-parser-dev not installed (scripts/install-deps): bench_http_parser skipped")
endif()
