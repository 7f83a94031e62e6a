# The site maps and their pictures: the upload parser alone, and both resources through the
# running API over HTTPS with curl, Python's http.client (map_clients.py) and ffmpeg's pictures.
qn_test(NAME api_map_upload LABELS api SOURCES MapUploadTest.cpp LIBS qn_httpserver_crud_maps)
qn_test(NAME api_maps LABELS api TIMEOUT 600 SOURCES MapsApiTest.cpp LIBS qn_api_testsupport)
