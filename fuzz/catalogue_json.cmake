# The camera-type catalogue another recorder sends.
qn_fuzz(NAME catalogue_json LABELS devices SOURCES catalogue_json_fuzz.cpp LIBS qn_httpserver_crud)
