# The configuration resources (users, schedules, storage, space used, system) over a real recorder
# on a temporary data folder, with sqlite3, uname and /etc/os-release as peers.
set(config_libs qn_httpserver_crud_config qn_recorder_core qn_recorder_transcoding qn_db_sqlite qn_devices
                qn_container qn_util qnos_linux)
qn_test(NAME api_users LABELS api SOURCES UsersResourceTest.cpp LIBS ${config_libs})
qn_test(NAME api_users_leak LABELS api SOURCES UsersLeakTest.cpp LIBS ${config_libs})
qn_test(NAME api_config LABELS api SOURCES ConfigResourcesTest.cpp LIBS ${config_libs} qn_storage_testsupport)
