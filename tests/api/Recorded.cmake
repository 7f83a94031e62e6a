# The recorded pictures and the exports through the recorder's HTTP server over recorded
# segments: curl, ffprobe and ffmpeg on every export, the buffer form byte for byte.
qn_test(NAME api_recorded_media LABELS api TIMEOUT 900
        SOURCES RecordedMediaTest.cpp ${PROJECT_SOURCE_DIR}/tests/storage/QtTestMedia.cpp
        LIBS qn_api_testsupport qn_httpserver_crud_recorded qn_recorder_outputstreams qn_recorder_playback
             qn_storage_testsupport Poco::JSON Poco::Foundation)
# A two-hour export to a slow reader while the simulator's camera records on the same recorder.
qn_test(NAME api_recorded_export_load LABELS api TIMEOUT 1800
        SOURCES RecordedExportLoadTest.cpp ${PROJECT_SOURCE_DIR}/tests/storage/QtTestMedia.cpp
        LIBS qn_api_testsupport qn_rtsp_stream_testsupport qn_recorder_outputstreams qn_storage_testsupport
             Poco::JSON Poco::Foundation)
