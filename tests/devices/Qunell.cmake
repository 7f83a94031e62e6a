# The recorder's own device type: its request table against the expected expansions, its camera-list
# reader on hostile texts, and every request against the real headless recorder (curl's peer here
# is the type's own loaders; Python's json, TurboJPEG and the RTSP client read the replies).
qn_test(NAME devices_qunell_table LABELS devices SOURCES QunellNvrTableTest.cpp
        LIBS qn_devices qn_network_client_urlloader_configured qn_testsupport)
qn_test(NAME devices_qunell_camera_list LABELS devices SOURCES QunellCameraListTest.cpp
        LIBS qn_devices qn_testsupport)
qn_test(NAME devices_qunell_recorder LABELS devices TIMEOUT 900 SOURCES QunellNvrRecorderTest.cpp
        LIBS qn_devices qn_network_client_urlloader_configured qn_network_inputstreams qn_api_program_testsupport
             qn_api_reply_ledger qn_rtsp_stream_testsupport qn_http_loader_testsupport
             PkgConfig::TURBOJPEG qn_testsupport)
target_compile_definitions(test_devices_qunell_recorder PRIVATE QN_RECORDER_PROGRAM="$<TARGET_FILE:vistrel-recorder>")
add_dependencies(test_devices_qunell_recorder vistrel-recorder)
