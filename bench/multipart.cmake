# Multipart parse throughput of the camera stream's reader beside a bare memmem scan;
# bench/multipart.sh adds ffmpeg's own mpjpeg demuxer on the same capture.
qn_bench(NAME multipart SOURCES MultipartBench.cpp LIBS qn_network_inputstreams)
if(TARGET bench_multipart)
  target_compile_definitions(bench_multipart PRIVATE QN_SOURCE_DIR_FALLBACK="${PROJECT_SOURCE_DIR}")
endif()
