# The playback handler's pacing, ends and refusals over scripted recordings, with a clock and a
# timer the test turns.
qn_test(NAME api_rec_video_pacing LABELS api SOURCES RecVideoPullTest.cpp LIBS qn_httpserver_crud_playback)
