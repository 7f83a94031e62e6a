# Every library comes from a Debian 12 package (scripts/install-deps installs them).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS
  system thread filesystem serialization date_time regex iostreams chrono random)
find_package(Poco REQUIRED COMPONENTS Foundation Net NetSSL Crypto Util XML JSON Zip)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavformat libswscale libavutil)
# libavutil and libswscale are linked as usual; libavcodec and libavformat only by the programs
# that call them directly, for QNLib/Codecs/Ffmpeg loads them on first use: their headers alone.
pkg_check_modules(FFMPEG_UTIL REQUIRED IMPORTED_TARGET libswscale libavutil)
add_library(FFmpeg::Headers INTERFACE IMPORTED)
target_include_directories(FFmpeg::Headers INTERFACE ${FFMPEG_INCLUDE_DIRS})
pkg_check_modules(X264 REQUIRED IMPORTED_TARGET x264)
# DNS Service Discovery (the recorder's Bonjour announcement) through the Avahi daemon.
pkg_check_modules(DNSSD REQUIRED IMPORTED_TARGET avahi-compat-libdns_sd)
find_package(GTest REQUIRED)
if(QN_BENCH)
  find_package(benchmark REQUIRED)
endif()
