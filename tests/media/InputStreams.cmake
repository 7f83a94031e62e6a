# The input streams: the multipart readers on generated and hand-made streams, the streams
# against scripted and real servers, and the factory's mode table.
add_library(qn_media_input_testsupport STATIC InputTestSupport.cpp)
target_link_libraries(qn_media_input_testsupport PUBLIC qn_network_inputstreams qn_testsupport GTest::gtest PRIVATE ZLIB::ZLIB)

qn_test(NAME multipart_reader LABELS media
  SOURCES MultipartReaderTest.cpp
  LIBS qn_media_input_testsupport)

add_library(qn_media_stream_testsupport STATIC StreamTestSupport.cpp)
target_link_libraries(qn_media_stream_testsupport PUBLIC qn_media_input_testsupport qn_http_loader_testsupport)

qn_test(NAME urlloader_input_stream LABELS media
  SOURCES UrlLoaderInputStreamTest.cpp
  LIBS qn_media_stream_testsupport)
qn_test(NAME urlloader_input_silence LABELS media
  SOURCES UrlLoaderSilenceTest.cpp
  LIBS qn_media_stream_testsupport)
qn_test(NAME jpeg_poll_input_stream LABELS media
  SOURCES JpegPollInputStreamTest.cpp
  LIBS qn_media_stream_testsupport)
qn_test(NAME jpeg_file_input_stream LABELS media
  SOURCES JpegFileInputStreamTest.cpp
  LIBS qn_media_stream_testsupport)
qn_test(NAME input_stream_factory LABELS media
  SOURCES InputStreamFactoryTest.cpp
  LIBS qn_media_stream_testsupport)
qn_test(NAME jpeg_bombs LABELS media
  SOURCES JpegBombTest.cpp
  LIBS qn_media_stream_testsupport qn_codecs_video)
