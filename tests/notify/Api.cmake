# The account, FTP history, test mail and push subscription resources through the API object over
# a started recorder, against aiosmtpd and pyftpdlib.
qn_test(NAME api_notify_resources LABELS notify api TIMEOUT 600 SOURCES ApiNotifyTest.cpp
        LIBS qn_api_testsupport qn_notify_ftp_testsupport qn_server_apns Poco::JSON Poco::Foundation)
