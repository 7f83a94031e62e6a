# The responder's replies and media streams byte for byte (a recording connection keeps what it is
# handed; the system's own stream reader reads the stream back), the handlers' base and the value
# conversions every handler uses.
qn_test(NAME api_responder LABELS api SOURCES ResponderTest.cpp
        LIBS qn_httpserver_crud_base qn_network_inputstreams)
qn_test(NAME api_request_values LABELS api SOURCES RequestValuesTest.cpp
        LIBS qn_httpserver_crud_base)
