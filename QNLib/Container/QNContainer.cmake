# The model tree caches a preview picture as a video sample and builds it from stored bytes: it
# stands on the sample library (QNLib/Codecs/Video), which stands on the media types and strings
# of this folder, each a library of its own below this one.
target_link_libraries(${QN_TARGET} PUBLIC qn_codecs_video_sample qn_container_mediatype qn_container_string)
