# The loaders' request text and reply parser, Basic and Digest authentication and MD5; the Digest
# reference values come from Python's hashlib.
qn_test(NAME http_parser LABELS http SOURCES HttpLoaderParserTest.cpp HttpRequestStringTest.cpp
  LIBS qn_network_client_urlloader)
qn_test(NAME http_auth LABELS http SOURCES HttpAuthenticationTest.cpp LIBS qn_network_client_urlloader)
