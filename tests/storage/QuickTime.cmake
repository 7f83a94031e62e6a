# The QuickTime writers and reader against ffmpeg and ffprobe, the segment files and their
# recovery, the writer thread.
qn_test(NAME quicktime_writer LABELS storage
  SOURCES QtFileFormatTest.cpp QtTestMedia.cpp
  LIBS qn_quicktime qn_codecs_video qn_container qn_util Poco::JSON Poco::Foundation)
qn_test(NAME quicktime_reader LABELS storage
  SOURCES MovieReaderTest.cpp QtTestMedia.cpp
  LIBS qn_quicktime qn_codecs_video qn_container qn_util Poco::JSON Poco::Foundation)
qn_test(NAME quicktime_segments LABELS storage
  SOURCES SegmentFileWriterTest.cpp QtTestMedia.cpp
  LIBS qn_quicktime qn_codecs_video qn_container qn_util Poco::JSON Poco::Foundation)
