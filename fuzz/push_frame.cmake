# The push frame and the motion notification's payload built from outside texts (device tokens,
# camera names and UUIDs).
qn_fuzz(push_frame LABELS notify SOURCES push_frame_fuzz.cpp LIBS qn_server_apns)
