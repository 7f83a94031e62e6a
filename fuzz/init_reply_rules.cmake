# Init replies from cameras through the reply parser and rules of a JSON-defined camera type.
qn_fuzz(NAME init_reply_rules LABELS devices SOURCES init_reply_rules_fuzz.cpp LIBS qn_devices_dynamicjson)
