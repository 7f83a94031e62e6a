# A Sony PTZ camera's preset list, through the recorder's reader and the viewer's.
qn_fuzz(NAME sony_preset_reply LABELS devices viewer SOURCES sony_preset_reply_fuzz.cpp
        LIBS viewer_classes_deviceapi_sony qn_devices_sony qn_devices)
