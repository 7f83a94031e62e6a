# The XML reader of camera and router replies.
qn_fuzz(NAME xml LABELS util SOURCES xml_fuzz.cpp LIBS qn_util)
