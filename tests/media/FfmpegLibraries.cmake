# libavcodec and libavformat loaded on first use (the program does not link them).
qn_test(NAME ffmpeg_libraries LABELS media SOURCES FfmpegLibrariesTest.cpp LIBS qn_codecs_ffmpeg)
