# The other side's candidate text as the cloud service relays it, and the candidate pairs made of it.
qn_fuzz(NAME ice_candidates LABELS cloud SOURCES ice_candidates_fuzz.cpp LIBS qn_network_ice)
