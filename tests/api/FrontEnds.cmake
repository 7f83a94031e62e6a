# The API behind a web server over FastCGI (cgi-fcgi, nginx, a raw client) and on a UNIX socket
# (curl --unix-socket), with the camera simulator's camera for the live stream through each.
qn_test(NAME api_fastcgi LABELS api TIMEOUT 600 SOURCES FastCgiTest.cpp
        LIBS qn_api_testsupport qn_httpserver_fastcgi qn_rtsp_stream_testsupport qn_http_loader_testsupport)
qn_test(NAME api_unix_socket LABELS api TIMEOUT 600 SOURCES UnixSocketTest.cpp
        LIBS qn_api_testsupport qn_httpserver_unix qn_rtsp_stream_testsupport)
# The recorder program with and without the options of both servers, seen through ss, curl and
# cgi-fcgi.
qn_test(NAME api_front_ends_service LABELS api TIMEOUT 600 SOURCES FrontEndsServiceTest.cpp
        LIBS qn_http_loader_testsupport qn_testsupport)
target_compile_definitions(test_api_front_ends_service PRIVATE
  QN_RECORDER_PROGRAM="$<TARGET_FILE:vistrel-recorder>"
  QN_WEB_ARCHIVE="$<TARGET_FILE_DIR:vistrel-recorder>/web.zip")
add_dependencies(test_api_front_ends_service vistrel-recorder)
