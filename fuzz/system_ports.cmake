# The system resource's port reader over bodies of any shape.
qn_fuzz(NAME system_ports LABELS api SOURCES system_ports_fuzz.cpp LIBS qn_httpserver_crud_config)
