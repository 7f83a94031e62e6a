# Motion detection per 1280 x 960 camera picture; bench/motion.sh sets it beside the motion daemon.
qn_bench(motion SOURCES MotionBench.cpp LIBS qn_analytics qn_codecs_video)
