# The PTZ movement names of the API's "cmd" query.
qn_fuzz(NAME ptz_command LABELS api SOURCES ptz_command_fuzz.cpp LIBS qn_httpserver_crud_control)
