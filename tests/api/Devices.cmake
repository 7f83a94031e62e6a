# The cameras and the camera types: the description format byte for byte and its reader; the
# handlers over a recorder on a temporary folder (the camera simulator recorded through them,
# sqlite3 and ffprobe on what it left).
qn_test(NAME api_camera_types_format LABELS api SOURCES CameraTypesFormatTest.cpp
        LIBS qn_httpserver_crud_devices qn_httpserver_crud)
