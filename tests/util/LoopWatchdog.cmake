# The debug builds' watchdog of event loops: slow handlers named, per loop.
qn_test(NAME util_loop_watchdog LABELS util SOURCES LoopWatchdogTest.cpp LIBS qn_util)
