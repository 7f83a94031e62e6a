# A 256 MiB segment uploaded on loopback by the FTP upload thread beside curl -T to the same
# server; bench/ftp_upload.sh prints MB/s and the program's peak RSS.
qn_bench(NAME ftp_upload SOURCES FtpUploadBench.cpp LIBS qn_network_ftp)
if(TARGET bench_ftp_upload)
  target_compile_definitions(bench_ftp_upload PRIVATE QN_SOURCE_DIR_FALLBACK="${PROJECT_SOURCE_DIR}")
endif()
