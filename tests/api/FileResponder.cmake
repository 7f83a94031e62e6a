# The web front end's files: archives made by Python's zipfile (web_archive.py), folders with
# links and a pipe made by the test.
qn_test(NAME api_file_responder LABELS api SOURCES FileResponderTest.cpp LIBS qn_httpserver_crud_files)
