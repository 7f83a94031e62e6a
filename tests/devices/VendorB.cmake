# The Exacq, FlexWATCH, March, Sanyo, Trendnet, Sony, ABUS, iCanTek and JVC types: their request
# tables, answers and registries, the recorder's Sony preset reader on the fixtures of
# data/<maker>/, and the viewer's parsers on the same fixtures (label viewer too).
set(QN_VENDOR_B_LIBS qn_devices_exacq qn_devices_flexwatch qn_devices_march qn_devices_sanyo qn_devices_trendnet
    qn_devices_sony qn_devices_abus qn_devices_icantek qn_devices_jvc)
qn_test(NAME devices_vendor_b_tables LABELS devices
        SOURCES VendorBTablesTest.cpp
        LIBS ${QN_VENDOR_B_LIBS} qn_devices_registration qn_network_client_urlloader_configured qn_devices
             qn_container qn_util)
qn_test(NAME devices_vendor_b_tables_viewer LABELS devices viewer
        SOURCES VendorBViewerTest.cpp
        LIBS viewer_classes_deviceapi_sanyo viewer_classes_deviceapi_trendnet viewer_classes_deviceapi_sony
             viewer_classes_deviceapi_abus viewer_classes_deviceapi_icantek ${QN_VENDOR_B_LIBS} qn_devices
             qn_container qn_util)
# The same types against the camera simulator's maker profiles: the Exacq templates through the
# loader factory, the camera types end to end on the camera's graph, with curl, Python's form
# reader and TurboJPEG as peers.
qn_test(NAME devices_vendor_b_sim LABELS devices TIMEOUT 600 SHARDS 3
        SOURCES VendorBSimTest.cpp ${PROJECT_SOURCE_DIR}/tests/storage/QtTestMedia.cpp
        LIBS ${QN_VENDOR_B_LIBS} qn_recorder qn_network_inputstreams qn_network_client_urlloader_configured
             qn_network_client_urlloader qn_recorder_outputstreams qn_db_sqlite qn_storage qn_quicktime
             qn_codecs_video qn_devices qn_container qn_util qn_storage_testsupport PkgConfig::TURBOJPEG
             Poco::JSON Poco::Foundation)
