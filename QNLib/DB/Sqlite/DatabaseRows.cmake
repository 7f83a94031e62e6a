# The rows of the database, knowing nothing of how media files are written: schema check,
# channels, events and their pictures, recording files with the marked commit's rows, storage
# paths, older users, and the writer thread that writes the rows made as recording goes.
qn_library(NAME rows
  SOURCES DBChannel.cpp DBConnection.cpp DBEvent.cpp DBLocation.cpp DBUser.cpp Database.cpp RecFileDB.cpp
          RecFileRemoval.cpp DatabaseWriter.cpp
  DEPS qn_codecs_video qn_util PRIVATE_DEPS qn_storage qn_container SQLite::SQLite3 OpenSSL::Crypto)
