# The logger's lines and levels, kept lines and error.log, the secret redaction, the slow-call guard
# and the log of repeated failures.
qn_test(NAME util_logger LABELS util SOURCES LoggerTest.cpp RedactTest.cpp SlowCallLoggerTest.cpp RepeatedFailureLogTest.cpp LIBS qn_util)
