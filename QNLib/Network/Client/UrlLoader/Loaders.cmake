# The loaders send the request record (qn_httpserver_common). The configured loader factory turns
# device request templates (qn_devices) into such requests: a library of its own in the devices'
# layer.
target_link_libraries(${QN_TARGET} PUBLIC qn_httpserver_common qn_network_client_urlloader_credentials)
qn_library(NAME configured SOURCES ConfiguredLoaderFactory.cpp
           DEPS qn_network_client_urlloader qn_devices qn_httpserver_common qn_container qn_util)
