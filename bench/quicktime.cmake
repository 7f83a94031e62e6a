# The QuickTime writer: layout and writing of a 60 s 1080p segment, the sizing calls on a 7200 s
# export list; and the recorder's streaming segment writer that bench/quicktime.sh times beside
# `ffmpeg -c copy`.
qn_bench(NAME quicktime SOURCES QuickTimeBench.cpp H264Samples.cpp LIBS qn_quicktime qn_codecs_video qn_container qn_util)
add_executable(qt_segment QtSegment.cpp H264Samples.cpp)
target_link_libraries(qt_segment PRIVATE qn_recorder_outputstreams qn_quicktime qn_codecs_video qn_container qn_util)
