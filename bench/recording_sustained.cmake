# Sustained recording of N simulated cameras, run by bench/recording_sustained.sh beside N ffmpeg
# processes (a plain program: it records for a fixed time), by the recording chain alone or by
# whole camera graphs.
add_executable(recording_sustained RecordingSustained.cpp)
target_link_libraries(recording_sustained PRIVATE qn_recorder qn_devices_rtsp qn_recorder_outputstreams
  qn_network_inputstreams qn_db_sqlite qn_storage qn_util)
