# The mail, FTP and push servers of a started recorder stopped, then hanging, then started again
# on the same ports while the camera simulator's motion events and segments keep coming.
qn_test(NAME notify_outage LABELS notify TIMEOUT 900 SOURCES NotifyOutageTest.cpp
        LIBS qn_recorder_core qn_devices_registration qn_devices_rtsp qn_rtsp_stream_testsupport
             qn_notify_ftp_testsupport qn_server_apns qn_testsupport Poco::JSON Poco::Foundation)
