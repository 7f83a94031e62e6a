# The push notifications: the frame and payload byte for byte, the camera access rule, and the
# gateway client against a Python TLS stand-in that requires a client certificate from the test
# CA (push_gateway.py) and against openssl s_server.
qn_test(NAME notify_push_frame LABELS notify SOURCES PushFrameTest.cpp LIBS qn_server_apns)
qn_test(NAME notify_push_gateway LABELS notify SOURCES PushGatewayTest.cpp
        LIBS qn_server_apns qn_http_loader_testsupport)
