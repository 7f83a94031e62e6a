# Camera types: the brand tables, the generic RTSP table and the generic types as the start-up
# registration enters them; camera types from JSON definitions with their init-reply rules; the
# camera-type catalogue. The peer tests meet a Python HTTP camera, GStreamer's RTSP server with
# ffprobe, and Python's json.
qn_test(NAME devices_brand_tables LABELS devices SOURCES BrandTablesTest.cpp
        LIBS qn_devices_registration qn_devices_dynamic qn_devices_rtsp)
qn_test(NAME devices_json_types LABELS devices SOURCES DynamicJsonCameraTest.cpp ResponseRulesTest.cpp
        LIBS qn_devices_registration qn_devices_dynamicjson)
qn_test(NAME devices_catalogue LABELS devices SOURCES ListBrandsParserTest.cpp
        LIBS qn_httpserver_crud qn_devices_registration)
qn_test(NAME devices_camera_http LABELS devices SOURCES CameraHttpPeerTest.cpp
        LIBS qn_devices_registration qn_devices_dynamicjson qn_network_client_urlloader_configured
             qn_http_loader_testsupport)
qn_test(NAME devices_rtsp_models LABELS devices SOURCES RtspModelPeerTest.cpp
        LIBS qn_devices_registration qn_devices_rtsp qn_http_loader_testsupport)
