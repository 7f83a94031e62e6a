# The cameras and the camera types: the description format byte for byte and its reader; the
# handlers over a recorder on a temporary folder; the resources through the HTTP server with curl
# and http.client, and the camera simulator recorded through them (sqlite3 and ffprobe on what it
# left).
qn_test(NAME api_camera_types_format LABELS api SOURCES CameraTypesFormatTest.cpp
        LIBS qn_httpserver_crud_devices qn_httpserver_crud)
qn_test(NAME api_devices LABELS api TIMEOUT 600 SOURCES DevicesTest.cpp
        LIBS qn_httpserver_crud_devices qn_recorder_core qn_recorder_transcoding qn_devices_registration
             qn_devices_rtsp qn_network_client_urlloader qn_storage_testsupport qn_testsupport qn_api_reply_ledger)
qn_test(NAME api_devices_server LABELS api TIMEOUT 600 SOURCES DevicesApiTest.cpp LIBS qn_api_testsupport qn_rtsp_stream_testsupport qn_storage
        qn_storage_testsupport)
