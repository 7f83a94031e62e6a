# The string utilities draw random texts from Boost's random_device, which lives in a library.
target_link_libraries(${QN_TARGET} PRIVATE Boost::random)
