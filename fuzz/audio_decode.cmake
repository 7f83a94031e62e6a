# Camera audio blocks into the G.711 and G.726 decoders.
qn_fuzz(audio_decode LABELS media SOURCES audio_decode_fuzz.cpp LIBS qn_codecs_audio)
