# The recorder's start-up on a 100 MB database with 64 cameras, its backup refresh beside the
# sqlite3 program's ".backup" and cp, and saving 64 cameras.
qn_bench(recorder_start SOURCES RecorderStartBench.cpp
  LIBS qn_recorder_core qn_recorder_transcoding qn_devices_registration qn_devices_rtsp qn_devices
       qn_network_client_urlloader qn_db_sqlite qn_util)
