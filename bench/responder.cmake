# Writing a JSON reply through the responder beside the property-tree writer alone.
qn_bench(NAME responder SOURCES ResponderBench.cpp LIBS qn_httpserver_responder)
