# RFC 3339 texts: ours on the date library's facets beside strftime/strptime with timegm.
qn_bench(time SOURCES TimeBench.cpp LIBS qn_util)
