# The receive buffer beside a vector that appends at the back and erases from the front.
qn_bench(buffer SOURCES BufferBench.cpp LIBS qn_util)
