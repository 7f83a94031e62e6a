# The account, FTP history, test mail and push subscription resources through the API object over
# a started recorder, against aiosmtpd and pyftpdlib.
qn_test(NAME api_notify_resources LABELS notify api TIMEOUT 600 SOURCES ApiNotifyTest.cpp
        LIBS qn_api_testsupport qn_notify_ftp_testsupport qn_server_apns Poco::JSON Poco::Foundation)
# A motion event of the camera simulator's camera through a started recorder to aiosmtpd, the push
# gateway stand-in and pyftpdlib.
qn_test(NAME notify_end_to_end LABELS notify TIMEOUT 600 SOURCES NotifyEndToEndTest.cpp
        LIBS qn_recorder_core qn_devices_registration qn_devices_rtsp qn_rtsp_stream_testsupport
             qn_notify_ftp_testsupport qn_server_apns qn_testsupport Poco::JSON Poco::Foundation)
