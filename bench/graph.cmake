# A camera graph's sample path and recording gate into an output stream that drops, motion on.
qn_bench(NAME graph SOURCES GraphBench.cpp H264Samples.cpp
  LIBS qn_recorder qn_recorder_outputstreams qn_quicktime qn_codecs_video qn_container qn_util)
