# Motion detection: the motion-area JSON, the mask, and the detector on synthetic pictures and on
# ffmpeg-made clips (JPEG and H.264).
qn_test(NAME motion_areas LABELS media
  SOURCES MotionPolygonsTest.cpp MotionMaskTest.cpp
  LIBS qn_analytics)
qn_test(NAME motion_detector LABELS media
  SOURCES MotionDetectorTest.cpp MediaTools.cpp
  LIBS qn_analytics qn_codecs_video qn_container)
