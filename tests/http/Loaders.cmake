# The HTTP, HTTPS and TCP loaders and their factories against real peers on 127.0.0.1: the
# scripted Python peers (loader_peers.py, tests/support/hostile_peer.py), lighttpd and openssl
# s_server. The tests that wait out
# the 12-second silence watchdog have a program of their own, so CTest runs them beside the rest.
add_library(qn_http_loader_testsupport STATIC LoaderTestSupport.cpp)
target_link_libraries(qn_http_loader_testsupport PUBLIC qn_network_client_urlloader qn_testsupport GTest::gtest)

qn_test(NAME http_tcp_loader LABELS http SOURCES TcpUrlLoaderTest.cpp LIBS qn_http_loader_testsupport)
qn_test(NAME http_url_loader LABELS http SOURCES HttpUrlLoaderTest.cpp LIBS qn_http_loader_testsupport)
qn_test(NAME http_loader_silence LABELS http SOURCES LoaderSilenceTest.cpp LIBS qn_http_loader_testsupport)
qn_test(NAME http_https_loader LABELS http SOURCES HttpsUrlLoaderTest.cpp LIBS qn_http_loader_testsupport)
qn_test(NAME http_lighttpd_loader LABELS http SOURCES LighttpdLoaderTest.cpp LIBS qn_http_loader_testsupport)
qn_test(NAME http_hostile_peers LABELS http SOURCES HostilePeerTest.cpp LIBS qn_http_loader_testsupport)
qn_test(NAME http_loader_factory LABELS http SOURCES LoaderFactoryTest.cpp
        LIBS qn_network_client_urlloader_configured qn_http_loader_testsupport)
