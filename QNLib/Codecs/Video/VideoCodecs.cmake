# The decoders, the encoder, the scaler and the transcoder of this folder call TurboJPEG and
# FFmpeg behind their own headers.
target_link_libraries(${QN_TARGET} PRIVATE PkgConfig::TURBOJPEG PkgConfig::FFMPEG_UTIL qn_codecs_ffmpeg)
