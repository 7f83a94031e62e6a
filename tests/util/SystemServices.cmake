# The system services: XML reading, file system and mount table, machine identity, the local
# access token, the application information.
qn_test(NAME util_system LABELS util
  SOURCES XmlParserTest.cpp FileSystemTest.cpp SystemIdentityTest.cpp
  LIBS qn_util qnos_linux)
qn_test(NAME util_local_access LABELS util SOURCES LocalAccessTest.cpp LIBS qn_util)
qn_test(NAME util_application_info LABELS util SOURCES ApplicationInfoTest.cpp LIBS qn_container qn_util)
