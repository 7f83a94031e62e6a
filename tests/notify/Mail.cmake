# The mail sending thread against real SMTP peers on 127.0.0.1 (smtp_peer.py: aiosmtpd with and
# without STARTTLS, and raw servers that misbehave), with certificates openssl makes at test time.
qn_test(NAME notify_mail LABELS notify SOURCES MailSendingThreadTest.cpp
        LIBS qn_network_mail qn_codecs_video qn_http_loader_testsupport Poco::JSON Poco::Foundation)
