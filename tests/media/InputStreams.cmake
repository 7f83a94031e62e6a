# The input streams: the multipart readers on generated and hand-made streams, the streams
# against scripted and real servers, and the factory's mode table.
add_library(qn_media_input_testsupport STATIC InputTestSupport.cpp)
target_link_libraries(qn_media_input_testsupport PUBLIC qn_network_inputstreams qn_testsupport GTest::gtest PRIVATE ZLIB::ZLIB)

qn_test(NAME multipart_reader LABELS media
  SOURCES MultipartReaderTest.cpp
  LIBS qn_media_input_testsupport)
