# The libraries' layers (cmake/layers.txt) against the configured target graph and the symbols
# the static libraries use: a cycle, a link to a higher layer, a call into a library not linked,
# or a library the table does not list fails, naming the edge.
add_test(NAME library_layers
  COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/cmake/check_layers.py ${PROJECT_SOURCE_DIR}/cmake/layers.txt
          ${PROJECT_BINARY_DIR}/layers/link-graph.txt --archives ${PROJECT_BINARY_DIR}/layers/archives.txt
          --nm ${CMAKE_NM})
set_tests_properties(library_layers PROPERTIES LABELS "util")
