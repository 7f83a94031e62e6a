# The secret redaction that every log line passes through.
qn_bench(NAME redact SOURCES RedactBench.cpp LIBS qn_util)
