# The entry-name check of the web front end's archive, which keeps entries inside their folder.
qn_fuzz(NAME web_archive_names LABELS api SOURCES web_archive_names_fuzz.cpp LIBS qn_httpserver_crud_files)
