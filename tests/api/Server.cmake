# The request parser of the HTTP connections, alone; then the HTTP and HTTPS servers against real
# clients on loopback (curl, Python's http.client and raw sockets in server_clients.py, openssl
# s_client), with a small request handler of the tests' own.
qn_test(NAME api_request_parser LABELS api SOURCES ServerParserTest.cpp LIBS qn_httpserver_directhttp)

add_library(qn_api_server_testsupport STATIC ServerTestSupport.cpp)
target_link_libraries(qn_api_server_testsupport PUBLIC qn_httpserver_common_server qn_httpserver_directhttp
  qn_testsupport GTest::gtest)

# Running out of descriptors leaves none for the sanitizers either: that case runs without them.
qn_test(NAME api_http_server LABELS api SOURCES ServerTest.cpp LIBS qn_api_server_testsupport
        UNSANITIZED HttpServerTest.AcceptResumesOnceDescriptorsAreBack)
qn_test(NAME api_https_server LABELS api SOURCES ServerTlsTest.cpp LIBS qn_api_server_testsupport)
