# The host of bench/server_memory.sh: an HTTP and an HTTPS server whose idle connections it counts.
if(QN_BENCH)
  add_executable(server_memory_host ServerMemoryHost.cpp)
  target_link_libraries(server_memory_host PRIVATE qn_httpserver_common_server qn_httpserver_directhttp)
endif()
