# Template expansion and the JSON form of a 64-camera recorder (POCO's JSON as the peer), the
# devices list of those cameras and the description of the largest registered camera type.
qn_bench(container SOURCES ContainerBench.cpp
         LIBS qn_httpserver_crud_devices qn_httpserver_crud qn_devices_registration qn_container Poco::JSON)
