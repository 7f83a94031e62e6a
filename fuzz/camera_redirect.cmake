# The camera client's reading of a root probe's reply: a redirect's Location becomes the base.
qn_fuzz(camera_redirect LABELS recorder SOURCES camera_redirect_fuzz.cpp LIBS qn_recorder qn_container)
