# The recorder's DNS-SD announcement, seen by avahi-browse through a private avahi-daemon
# (mdns_peer.sh), and the camera discovery manager where no daemon answers; two programs, since
# the dns_sd library takes the bus address once per process.
qn_test(NAME api_bonjour LABELS api SOURCES BonjourTest.cpp
        LIBS qn_network_discovery qn_http_loader_testsupport)
qn_test(NAME api_discovery_manager LABELS api SOURCES DiscoveryManagerTest.cpp
        LIBS qn_network_discovery qn_http_loader_testsupport)
