# The recorder's HTTP-over-ICE server on datagrams from anyone: one HttpManager, a recording
# sender and an answering handler.
qn_fuzz(NAME ice_http_server LABELS cloud SOURCES ice_http_server_fuzz.cpp LIBS qn_network_ice)
