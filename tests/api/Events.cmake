# The event lists, the user event and the event thumbnails through the recorder's HTTP server, with
# curl (Python's json on every list, cmp and ffprobe on the pictures, sqlite3 on the rows).
qn_test(NAME api_events LABELS api TIMEOUT 600 SOURCES EventsApiTest.cpp
        LIBS qn_api_testsupport qn_httpserver_crud_events qn_storage_testsupport)
