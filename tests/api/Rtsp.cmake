# The RTSP server's packetiser through the RTP depacketiser: the NAL units come back whole.
qn_test(NAME api_rtsp_packetiser LABELS api SOURCES RtspPacketiserTest.cpp
        LIBS qn_rtspserver_sinks qn_network_rtp qn_codecs_video qn_rtp_testtools)
# Real players (ffprobe, ffmpeg, GStreamer) on the simulator's H.264 mounts over TCP and UDP.
qn_test(NAME api_rtsp_players LABELS api TIMEOUT 1200 SOURCES RtspPlayersTest.cpp
        LIBS qn_api_testsupport qn_rtsp_stream_testsupport qn_rtspserver_urihandlers qn_rtspserver_common)
# Access (credentials, rights, sessions of other connections), the raw-socket request table and a
# reader that stops reading.
qn_test(NAME api_rtsp_access LABELS api TIMEOUT 900 SOURCES RtspAccessTest.cpp
        LIBS qn_api_testsupport qn_rtsp_stream_testsupport qn_rtspserver_urihandlers qn_rtspserver_common)
# The RTSP connection's send queue, written-piece hook and request time-out on a real socket.
qn_test(NAME api_rtsp_connection LABELS api SOURCES RtspConnectionTest.cpp LIBS qn_rtspserver_common qn_testsupport)
# The session's sample writer over a connection stand-in: key-frame start, parameter sets, the
# byte bound's drop rule, fragmentation and a failed send.
qn_test(NAME api_rtsp_sink LABELS api SOURCES RtspSinkTest.cpp
        LIBS qn_rtspserver_sinks qn_rtspserver_common qn_codecs_video qn_rtp_testtools)
