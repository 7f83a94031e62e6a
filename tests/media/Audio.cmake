# Camera audio: G.711 and G.726 decoding against ffmpeg's, the decode chain and the WAV output.
qn_test(NAME audio_decoders LABELS media
  SOURCES AudioDecoderTest.cpp MediaTools.cpp
  LIBS qn_codecs_audio qn_codecs_video)
