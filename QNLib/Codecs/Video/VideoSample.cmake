# The sample types with the bitstream helpers that they and the RTP depacketiser need (key frames,
# the SPS picture size, the JPEG picture and the RTP JPEG headers): a library of its own in the
# core layer, for the model tree's picture is a video sample. The codecs of this folder stand on it.
qn_library(NAME sample
           SOURCES VideoSample.cpp EmptyImageSample.cpp AudioSample.cpp H264NalUnits.cpp H264.cpp
                   JpegPictureSearch.cpp JPEG.cpp
           HEADERS JpegMarkers.h
           DEPS qn_container_mediatype qn_util PRIVATE_DEPS ZLIB::ZLIB)
target_link_libraries(${QN_TARGET} PUBLIC qn_codecs_video_sample)
