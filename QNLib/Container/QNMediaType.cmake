# The media types, a library of their own: the video samples (QNLib/Codecs/Video) build on them
# and the model tree's picture builds on the samples.
qn_library(NAME mediatype SOURCES QNMediaType.cpp DEPS qn_util PRIVATE_DEPS qn_container_string)
