# Camera replies to the init request of the Axis types, through the recorder's parser and the viewer's.
qn_fuzz(NAME axis_init_reply LABELS devices viewer SOURCES axis_init_reply_fuzz.cpp
        LIBS viewer_classes_deviceapi_axis qn_devices_axis qn_devices)
