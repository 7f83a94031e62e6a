# The camera-type description another recorder sends, read, written and read again.
qn_fuzz(NAME camera_capabilities LABELS api SOURCES camera_capabilities_fuzz.cpp LIBS qn_httpserver_crud)
