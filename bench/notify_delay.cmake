# The delay from a motion start to its mail at aiosmtpd and its push frame at the gateway
# stand-in, beside Python's smtplib sending the same mail to the same server;
# bench/notify_delay.sh prints the medians of 20.
qn_bench(NAME notify_delay SOURCES NotifyDelayBench.cpp
         LIBS qn_recorder qn_network_mail qn_server_apns qn_codecs_video qn_container qn_util)
if(TARGET bench_notify_delay)
  target_compile_definitions(bench_notify_delay PRIVATE QN_SOURCE_DIR_FALLBACK="${PROJECT_SOURCE_DIR}")
endif()
