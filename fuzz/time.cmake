# RFC 3339 texts and cloud object names (they come from the cloud store's listing).
qn_fuzz(time LABELS model SOURCES time_fuzz.cpp LIBS qn_util)
