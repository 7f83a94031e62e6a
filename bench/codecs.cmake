# Our H.264 and JPEG decoding and the transcoder's work per key frame, beside libavcodec and
# TurboJPEG called directly; bench/codecs.sh adds ffmpeg, tjbench and djpeg on the same files.
qn_bench(NAME codecs SOURCES CodecsBench.cpp LIBS qn_codecs_video qn_container PkgConfig::FFMPEG PkgConfig::TURBOJPEG)
