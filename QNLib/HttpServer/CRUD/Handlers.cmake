# The resource handlers' base and the values they read from requests, a library of the servers'
# layer apart from this folder's camera-type formats (which the device libraries read).
qn_library(NAME base SOURCES BaseCrud.cpp RequestValues.cpp
           DEPS qn_httpserver_common qn_httpserver_responder Boost::boost)
