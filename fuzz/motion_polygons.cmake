# The motion-area JSON, a text any client may store through the API.
qn_fuzz(motion_polygons LABELS media SOURCES motion_polygons_fuzz.cpp LIBS qn_analytics)
