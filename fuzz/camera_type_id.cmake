# The camera-type id of a request path, percent-decoded.
qn_fuzz(NAME camera_type_id LABELS api SOURCES camera_type_id_fuzz.cpp LIBS qn_httpserver_crud_devices)
