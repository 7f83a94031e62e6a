# The UDP search-protocol discovery against the responder udp_probe_responder.py.
qn_test(NAME discovery_udp LABELS util SOURCES DiscoveryTest.cpp LIBS qn_network_discovery)
