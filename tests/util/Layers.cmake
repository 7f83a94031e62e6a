# The libraries' layers (cmake/layers.txt) against the configured target graph, the symbols the
# static libraries use and the includes of their sources and headers: a cycle, a link or an include
# to a higher layer, a call into a library not linked, or a library the table does not list fails,
# naming the edge; so does a folder of QNLib/ that QNLib/README.md does not name with its layers.
add_test(NAME library_layers
  COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/cmake/check_layers.py ${PROJECT_SOURCE_DIR}/cmake/layers.txt
          ${PROJECT_BINARY_DIR}/layers/link-graph.txt --archives ${PROJECT_BINARY_DIR}/layers/archives.txt
          --nm ${CMAKE_NM} --root ${PROJECT_SOURCE_DIR} --generated ${PROJECT_BINARY_DIR}/generated
          --readme ${PROJECT_SOURCE_DIR}/QNLib/README.md)
set_tests_properties(library_layers PROPERTIES LABELS "util")
# The include and README checks themselves, on small trees of their own.
add_test(NAME library_layers_check COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/check_layers_test.py)
set_tests_properties(library_layers_check PROPERTIES LABELS "util")
