# The streams make their HTTP loaders from the device's request templates through the configured
# loader factory.
target_link_libraries(${QN_TARGET} PUBLIC qn_network_client_urlloader_configured)
