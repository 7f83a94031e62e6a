# The reply reader of the UDP camera search protocol.
qn_fuzz(NAME udpdiscovery LABELS util SOURCES udpdiscovery_fuzz.cpp LIBS qn_network_discovery)
