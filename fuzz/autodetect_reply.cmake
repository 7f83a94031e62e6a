# The reply text of the cameras found on the network, over any records.
qn_fuzz(NAME autodetect_reply LABELS api SOURCES autodetect_reply_fuzz.cpp
        LIBS qn_httpserver_crud_control qn_devices Poco::JSON Poco::Foundation)
