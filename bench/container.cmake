# Template expansion and the JSON form of a 64-camera recorder (POCO's JSON as the peer).
qn_bench(container SOURCES ContainerBench.cpp LIBS qn_container Poco::JSON)
