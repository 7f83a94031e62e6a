# The mail's MIME text from a camera name, a user name and a body, all of which come from outside.
qn_fuzz(NAME mail_message LABELS notify SOURCES mail_message_fuzz.cpp LIBS qn_network_mail Poco::Net)
