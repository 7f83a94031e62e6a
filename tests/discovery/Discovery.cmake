# The UDP search-protocol discovery against the responder udp_probe_responder.py.
qn_test(NAME discovery_udp LABELS util SOURCES DiscoveryTest.cpp LIBS qn_network_discovery)
qn_test(NAME discovery_hostile_peers LABELS devices SOURCES DiscoveryHostileTest.cpp
  LIBS qn_network_discovery qn_http_loader_testsupport)
