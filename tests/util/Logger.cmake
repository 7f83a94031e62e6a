# The logger's lines, kept lines and error.log, the secret redaction and the slow-call guard.
qn_test(NAME util_logger LABELS util SOURCES LoggerTest.cpp RedactTest.cpp SlowCallLoggerTest.cpp LIBS qn_util)
