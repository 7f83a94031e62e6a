# The HTTP-over-ICE peers (tests/support/ice_recorder_peer, ice_viewer_peer) and the tests that run
# them against each other: on the loopback interface, and across NAT in network namespaces.
add_executable(ice_recorder_peer ${PROJECT_SOURCE_DIR}/tests/support/ice_recorder_peer.cpp)
target_link_libraries(ice_recorder_peer PRIVATE qn_network_ice qn_service qnos_linux_service qn_devices_registration
  qn_network_client_urlloader qn_httpserver_api qn_container_string qn_util)
add_executable(ice_viewer_peer ${PROJECT_SOURCE_DIR}/tests/support/ice_viewer_peer.cpp)
target_link_libraries(ice_viewer_peer PRIVATE viewer_classes_model_cloud qn_container_string OpenSSL::Crypto)
target_include_directories(ice_viewer_peer PRIVATE ${PROJECT_SOURCE_DIR})

add_library(qn_cloud_ice_peers STATIC ${CMAKE_CURRENT_LIST_DIR}/IcePeers.cpp)
target_link_libraries(qn_cloud_ice_peers PUBLIC qn_testsupport qn_container_string GTest::gtest OpenSSL::Crypto)
target_compile_definitions(qn_cloud_ice_peers PRIVATE
  QN_ICE_RECORDER_PEER="$<TARGET_FILE:ice_recorder_peer>" QN_ICE_VIEWER_PEER="$<TARGET_FILE:ice_viewer_peer>")

qn_test(NAME cloud_ice_loopback LABELS cloud viewer TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/IceLoopbackPeersTest.cpp LIBS qn_cloud_ice_peers qn_cloud_testsupport)
add_dependencies(test_cloud_ice_loopback ice_recorder_peer ice_viewer_peer)
# Across two NAT routers in network namespaces (root, ip and nft; else each case skips and says why).
qn_test(NAME cloud_ice_nat LABELS cloud viewer TIMEOUT 600 SHARDS 3
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/IceNatTest.cpp LIBS qn_cloud_ice_peers qn_cloud_testsupport)
add_dependencies(test_cloud_ice_nat ice_recorder_peer ice_viewer_peer)
