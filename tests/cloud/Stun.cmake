# STUN messages and binding transactions: RFC 5769's vectors, crafted datagrams, the schedules on a
# hand-set clock, and the peers coturn (turnserver, turnutils_stunclient) on 127.0.0.1.
add_library(qn_cloud_testsupport STATIC ${CMAKE_CURRENT_LIST_DIR}/CloudTestSupport.cpp)
target_link_libraries(qn_cloud_testsupport PUBLIC qn_network_stun qn_testsupport qn_util Boost::boost
  PRIVATE OpenSSL::Crypto ZLIB::ZLIB)

add_executable(cloud_stun_peer ${CMAKE_CURRENT_LIST_DIR}/StunPeer.cpp)
target_link_libraries(cloud_stun_peer PRIVATE qn_network_stun qn_util)

qn_test(NAME cloud_stun LABELS cloud
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StunMessageTest.cpp ${CMAKE_CURRENT_LIST_DIR}/StunTransactionTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/StunPeerTest.cpp
  LIBS qn_cloud_testsupport qn_network_stun qn_util OpenSSL::Crypto)
target_compile_definitions(test_cloud_stun PRIVATE QN_STUN_PEER="$<TARGET_FILE:cloud_stun_peer>")
add_dependencies(test_cloud_stun cloud_stun_peer)
