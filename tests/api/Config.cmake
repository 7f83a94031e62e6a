# The configuration resources (users, schedules, storage, space used, system) over a real recorder
# on a temporary data folder, with sqlite3, uname and /etc/os-release as peers.
set(config_libs qn_httpserver_crud_config qn_recorder_core qn_recorder_transcoding qn_db_sqlite qn_devices
                qn_container qn_util qnos_linux qn_api_reply_ledger)
qn_test(NAME api_users LABELS api SOURCES UsersResourceTest.cpp LIBS ${config_libs})
qn_test(NAME api_users_leak LABELS api SOURCES UsersLeakTest.cpp LIBS ${config_libs})
qn_test(NAME api_config LABELS api SOURCES ConfigResourcesTest.cpp LIBS ${config_libs} qn_storage_testsupport)
# The same resources through the running API: curl and Python's http.client (config_clients.py).
qn_test(NAME api_config_clients LABELS api TIMEOUT 600 SOURCES ConfigApiTest.cpp LIBS qn_api_testsupport qn_db_sqlite)
