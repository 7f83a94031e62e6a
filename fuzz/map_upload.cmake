# The map picture upload's multipart parser.
qn_fuzz(NAME map_upload LABELS api SOURCES map_upload_fuzz.cpp LIBS qn_httpserver_crud_maps)
