# The API's route matching and the item id cut out of the path.
qn_fuzz(NAME route_match LABELS api SOURCES route_match_fuzz.cpp LIBS qn_httpserver_api_routes)
