# The playback handler's pacing over any recording, speed, duration, clock and connection state.
qn_fuzz(NAME pull_pacing LABELS api SOURCES pull_pacing_fuzz.cpp LIBS qn_httpserver_crud_playback)
