# The reader of Basic Authorization values.
qn_fuzz(NAME basic_credentials LABELS api SOURCES basic_credentials_fuzz.cpp LIBS qn_httpserver_directhttp)
