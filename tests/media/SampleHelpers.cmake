# The sample helpers: stored form, placeholder picture, JPEG search, NAL splitters and access units.
qn_test(NAME sample_helpers LABELS media
  SOURCES SampleHelpersTest.cpp
  LIBS qn_codecs_video qn_container)
