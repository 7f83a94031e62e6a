# The candidate text, and candidate pairs with their connectivity checks: on a hand-set clock with
# the other side answering in the test, and between two ends on loopback (127.0.0.1, 127.0.0.2).
qn_test(NAME cloud_ice_sdp LABELS cloud SOURCES ${CMAKE_CURRENT_LIST_DIR}/IceSdpTest.cpp LIBS qn_network_ice)
qn_test(NAME cloud_ice_pairs LABELS cloud
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/IcePairsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/IceLoopbackTest.cpp
  LIBS qn_network_ice qn_cloud_testsupport)
# HTTP over ICE: the packets as bytes, the recorder's HttpManager fed crafted packets, and both
# ends of an exchange joined by an in-process relay, on a hand-ticked clock.
add_library(qn_cloud_ice_testsupport STATIC ${CMAKE_CURRENT_LIST_DIR}/IceTestSupport.cpp)
target_link_libraries(qn_cloud_ice_testsupport PUBLIC viewer_classes_model_cloud qn_network_ice qn_cloud_testsupport
  qn_httpserver_common)
qn_test(NAME cloud_ice_packets LABELS cloud viewer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/IcePacketsTest.cpp LIBS qn_cloud_ice_testsupport)
# The recorder's and the viewer's ICE channels in one process on 127.0.0.1, on a hand-ticked clock;
# the local address finder; the viewer's main loop and UDP socket.
qn_test(NAME cloud_ice_channels LABELS cloud viewer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/IceChannelTest.cpp LIBS qn_cloud_ice_testsupport qnos_linux)
