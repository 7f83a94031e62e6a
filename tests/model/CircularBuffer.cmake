# The receive buffer under the network parsers.
qn_test(model_circular_buffer LABELS model SOURCES CircularBufferTest.cpp LIBS qn_util)
