# The motion lines of the Axis and CNB cameras, read in pieces through the reader of motion lines.
qn_fuzz(NAME camera_md_events LABELS devices SOURCES camera_md_events_fuzz.cpp
        LIBS qn_devices_axis qn_devices_cnb qn_devices)
