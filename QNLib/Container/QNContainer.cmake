# The model tree caches a preview picture as a video sample and builds it from stored bytes, while
# the sample code builds on this library's media types: the two static libraries link each other.
target_link_libraries(${QN_TARGET} PRIVATE qn_codecs_video)
