# The host of bench/export.sh: recordings of an H.264 stream, then the recorded-image and export
# resources over HTTP.
if(QN_BENCH)
  add_executable(export_host ExportHost.cpp H264Samples.cpp)
  target_link_libraries(export_host PRIVATE qn_httpserver_crud_recorded qn_httpserver_common_server
    qn_httpserver_directhttp qn_recorder_outputstreams qn_db_sqlite qn_storage qn_quicktime qn_codecs_video
    qn_container qn_util)
endif()
