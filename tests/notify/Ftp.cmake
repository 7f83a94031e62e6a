# The FTP upload thread against real servers on 127.0.0.1: pyftpdlib and scripted misbehaving
# servers (ftp_peers.py), and vsftpd when the test runs as root.
add_library(qn_notify_ftp_testsupport STATIC FtpTestSupport.cpp)
target_link_libraries(qn_notify_ftp_testsupport PUBLIC qn_network_ftp qn_http_loader_testsupport qn_testsupport
                      GTest::gtest)
qn_test(NAME notify_ftp_upload LABELS notify SOURCES FtpUploadTest.cpp LIBS qn_notify_ftp_testsupport)
qn_test(NAME notify_ftp_bad_servers LABELS notify SOURCES FtpBadServerTest.cpp LIBS qn_notify_ftp_testsupport)
