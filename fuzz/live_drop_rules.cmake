# The live streamer's drop rules over any sequence of samples and queue states.
qn_fuzz(NAME live_drop_rules LABELS api SOURCES live_drop_rules_fuzz.cpp LIBS qn_httpserver_streamers)
