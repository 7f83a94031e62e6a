# The loader factories turn device request templates (qn_devices) into requests
# (qn_httpserver_common).
get_target_property(_qn_loaders_type ${QN_TARGET} TYPE)
if(_qn_loaders_type STREQUAL "INTERFACE_LIBRARY")
  target_link_libraries(${QN_TARGET} INTERFACE qn_devices qn_httpserver_common)
else()
  target_link_libraries(${QN_TARGET} PUBLIC qn_devices qn_httpserver_common)
endif()
