# The recorder type's reader of camera lists, which come from remote recorders.
qn_fuzz(camera_list_json LABELS devices SOURCES camera_list_json_fuzz.cpp LIBS qn_devices)
