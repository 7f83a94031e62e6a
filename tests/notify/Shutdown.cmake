# The headless program vistrel-recorder ended by SIGTERM while an FTP upload stalls and a mail
# waits behind one that hangs.
qn_test(NAME notify_shutdown LABELS notify TIMEOUT 900 SOURCES NotifyShutdownTest.cpp
        LIBS qn_recorder_core qn_devices_registration qn_devices_rtsp qn_rtsp_stream_testsupport
             qn_notify_ftp_testsupport qn_testsupport Poco::JSON Poco::Foundation)
target_compile_definitions(test_notify_shutdown PRIVATE QN_RECORDER_PROGRAM="$<TARGET_FILE:vistrel-recorder>")
add_dependencies(test_notify_shutdown vistrel-recorder)
