# The writer of recording segments as a plain program: bench/segment_tables.sh sets the sample
# tables of its files beside those of ffmpeg's.
add_executable(segment_write SegmentWrite.cpp H264Samples.cpp)
target_link_libraries(segment_write PRIVATE qn_quicktime qn_recorder_outputstreams qn_codecs_video qn_container
  qn_util)
