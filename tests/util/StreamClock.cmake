# Sample times from a stream's own clock.
qn_test(NAME util_stream_clock LABELS util SOURCES StreamClockTest.cpp LIBS qn_util)
