# The candidate text, and candidate pairs with their connectivity checks: on a hand-set clock with
# the other side answering in the test, and between two ends on loopback (127.0.0.1, 127.0.0.2).
qn_test(NAME cloud_ice_sdp LABELS cloud SOURCES ${CMAKE_CURRENT_LIST_DIR}/IceSdpTest.cpp LIBS qn_network_ice)
qn_test(NAME cloud_ice_pairs LABELS cloud
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/IcePairsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/IceLoopbackTest.cpp
  LIBS qn_network_ice qn_cloud_testsupport)
