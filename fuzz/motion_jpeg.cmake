# The motion detector on camera JPEG pictures, as they come and decoded to RGB24.
qn_fuzz(motion_jpeg LABELS media SOURCES motion_jpeg_fuzz.cpp LIBS qn_analytics qn_codecs_video)
