# The STUN readers of both ICE channels, on datagrams from anyone: requests answered, responses read.
qn_fuzz(NAME stun_message LABELS cloud SOURCES stun_message_fuzz.cpp LIBS qn_network_stun)
