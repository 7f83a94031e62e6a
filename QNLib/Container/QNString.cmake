# The string utilities, a library of their own below the media types; they draw random texts from
# Boost's random_device, which lives in a library, and percent-encode with POCO's URI.
qn_library(NAME string SOURCES QNString.cpp DEPS qn_util PRIVATE_DEPS Boost::random Poco::Foundation)
