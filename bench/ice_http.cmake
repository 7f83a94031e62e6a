# HTTP over ICE (both ICE ends in one process, on 127.0.0.1) beside plain HTTP (the recorder's
# HTTP server and the core's loader), with the same handler.
qn_bench(NAME ice_http SOURCES IceHttpBench.cpp
  LIBS qn_network_ice viewer_classes_model_cloud qn_httpserver_directhttp qn_httpserver_common_server
       qn_network_client_urlloader)
