# The secret redaction of log lines, which receive camera and client bytes.
qn_fuzz(NAME redact LABELS util SOURCES redact_fuzz.cpp LIBS qn_util)
