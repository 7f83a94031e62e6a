# The recorder's own device type: its request table against the expected expansions, its camera-list
# reader on hostile texts, and every request against the real headless recorder (curl's peer here
# is the type's own loaders; Python's json, TurboJPEG and the RTSP client read the replies).
qn_test(NAME devices_qunell_table LABELS devices SOURCES QunellNvrTableTest.cpp
        LIBS qn_devices qn_network_client_urlloader_configured qn_testsupport)
qn_test(NAME devices_qunell_camera_list LABELS devices SOURCES QunellCameraListTest.cpp
        LIBS qn_devices qn_testsupport)
