# The users resource's body checks: reading, the name pattern (against Boost.Regex), the lengths.
qn_fuzz(NAME user_body LABELS api SOURCES user_body_fuzz.cpp LIBS qn_httpserver_crud_config Boost::regex)
