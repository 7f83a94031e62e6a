# Libraries of the system services in this folder: folder creation (Boost.Filesystem) and the
# local access token's random device (Boost.Random).
target_link_libraries(${QN_TARGET} PRIVATE Boost::filesystem Boost::random)
