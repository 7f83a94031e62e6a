# The live streamer's drop rules and stream ends over a connection stand-in whose queue the test
# sets.
qn_test(NAME api_live_streamer LABELS api SOURCES LiveVideoStreamerTest.cpp LIBS qn_httpserver_streamers)
# The live image handler's sizes, order and refusals, over a stand-in holding one picture; ffprobe
# reads the replies.
qn_test(NAME api_live_images LABELS api SOURCES LiveImagesTest.cpp
        LIBS qn_httpserver_crud_live qn_codecs_video qn_testsupport)
# The simulator's H.264 and MJPEG cameras streamed live to curl -N and raw-socket readers through
# the API, the recording beside them read by ffprobe, and motion areas over half a moving picture.
qn_test(NAME api_live_video LABELS api TIMEOUT 900 SOURCES LiveVideoApiTest.cpp
        LIBS qn_api_testsupport qn_rtsp_stream_testsupport)
