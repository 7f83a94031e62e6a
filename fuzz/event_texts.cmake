# The event texts: the overlay text stored in EVENTS.OVERLAY and the event JSON of the API.
qn_fuzz(event_texts LABELS recorder SOURCES event_texts_fuzz.cpp LIBS qn_recorder)
