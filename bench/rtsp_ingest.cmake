# The RTSP client's CPU cost on a live stream, timed by bench/rtsp_ingest.sh under hyperfine beside
# ffmpeg (a plain program, not a Google Benchmark one: it runs for a fixed stream time).
add_executable(rtsp_ingest RtspIngest.cpp)
target_link_libraries(rtsp_ingest PRIVATE qn_rtsp_testowner)
