# Panasonic init and live-id replies, through the recorder's parsers and the viewer's.
qn_fuzz(NAME panasonic_replies LABELS devices viewer SOURCES panasonic_replies_fuzz.cpp
        LIBS viewer_classes_deviceapi_panasonic qn_devices_panasonic qn_devices)
