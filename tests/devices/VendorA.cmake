# The Axis, CNB, Mobotix and Panasonic types: their request tables, answers and lists, the
# recorder's parsers of their replies on the fixtures of data/<maker>/ and hostile replies, and
# the viewer's twins on the same fixtures (label viewer too).
qn_test(NAME devices_vendor_a_tables LABELS devices
        SOURCES VendorATablesTest.cpp VendorAParsersTest.cpp
        LIBS qn_devices_axis qn_devices_cnb qn_devices_mobotix qn_devices_panasonic qn_devices_registration
             qn_network_client_urlloader_configured qn_devices qn_container qn_util)
qn_test(NAME devices_vendor_a_tables_viewer LABELS devices viewer
        SOURCES VendorAViewerTest.cpp
        LIBS viewer_classes_deviceapi_axis viewer_classes_deviceapi_cnb viewer_classes_deviceapi_panasonic
             qn_devices_axis qn_devices_cnb qn_devices_mobotix qn_devices_panasonic qn_devices qn_container qn_util)
# The same types end to end on the camera's graph against the camera simulator's maker profiles
# (data/<maker>/profile.json), with curl and TurboJPEG as peers.
qn_test(NAME devices_vendor_a_sim LABELS devices TIMEOUT 600 SHARDS 3
        SOURCES VendorASimTest.cpp ${PROJECT_SOURCE_DIR}/tests/storage/QtTestMedia.cpp
        LIBS qn_devices_axis qn_devices_cnb qn_devices_mobotix qn_devices_panasonic qn_recorder
             qn_network_inputstreams qn_network_client_urlloader_configured qn_network_client_urlloader
             qn_recorder_outputstreams qn_db_sqlite qn_storage qn_quicktime qn_codecs_video qn_devices
             qn_container qn_util qn_storage_testsupport PkgConfig::TURBOJPEG Poco::JSON Poco::Foundation)
