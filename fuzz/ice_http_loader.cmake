# The viewer's HTTP-over-ICE stream loader on response packets from anyone, with the readers of
# the recorder's media streams behind it.
qn_fuzz(NAME ice_http_loader LABELS cloud viewer SOURCES ice_http_loader_fuzz.cpp LIBS viewer_classes_model_cloud)
