# The factory's mode-3 row makes the libavformat engine too.
target_link_libraries(${QN_TARGET} PUBLIC qn_network_inputstreams_ffmpeg)
