# The string functions on the hot paths of every camera exchange.
qn_bench(NAME strings SOURCES StringsBench.cpp LIBS qn_container)
