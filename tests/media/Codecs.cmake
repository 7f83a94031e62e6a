# Decoders, encoder, thumbnails and the transcoder thread, against ffmpeg and ffprobe.
qn_test(NAME video_decoders LABELS media
  SOURCES VideoDecoderTest.cpp CodecTestSupport.cpp
  LIBS qn_codecs_video qn_container)
qn_test(NAME jpeg_pictures LABELS media
  SOURCES JpegPictureTest.cpp CodecTestSupport.cpp
  LIBS qn_codecs_video qn_container)
qn_test(NAME transcoder_thread LABELS media
  SOURCES TranscoderThreadTest.cpp CodecTestSupport.cpp
  LIBS qn_codecs_video qn_container)
qn_test(NAME picture_workers LABELS media
  SOURCES PictureWorkersTest.cpp CodecTestSupport.cpp
  LIBS qn_codecs_video qn_container)
