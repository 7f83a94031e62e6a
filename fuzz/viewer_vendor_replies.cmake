# Replies of Sanyo, Trendnet, ABUS and iCanTek cameras, through the viewer's parsers.
qn_fuzz(NAME viewer_vendor_replies LABELS devices viewer SOURCES viewer_vendor_replies_fuzz.cpp
        LIBS viewer_classes_deviceapi_sanyo viewer_classes_deviceapi_trendnet viewer_classes_deviceapi_abus
             viewer_classes_deviceapi_icantek qn_devices_sanyo qn_devices_trendnet qn_devices_abus
             qn_devices_icantek qn_devices)
