# The RTSP client: the interleaved framing, the client socket against a scripted peer and the
# camera simulator (tests/support/rtsp_camera_sim.py).
qn_test(NAME rtsp_framing LABELS rtsp SOURCES InterleavedFramingTest.cpp LIBS qn_rtp_testtools)
