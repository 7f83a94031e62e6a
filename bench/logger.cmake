# A log line below the logger's level, beside syslog's dropping of a priority its mask leaves out.
qn_bench(NAME logger SOURCES LoggerBench.cpp LIBS qn_util)
