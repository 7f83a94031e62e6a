# Build helpers: one folder is one library target named after its path, tests carry an area
# label, fuzz targets replay their seed corpus as tests, benchmarks link Google Benchmark.

# Adds every folder below DIR that holds a CMakeLists.txt, in sorted order. Folders do not add
# their own subfolders, so a new folder needs no edit elsewhere.
function(qn_add_subdirectories dir)
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${dir})
    return()
  endif()
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*CMakeLists.txt)
  list(SORT lists)
  foreach(f IN LISTS lists)
    get_filename_component(d ${f} DIRECTORY)
    add_subdirectory(${d})
  endforeach()
endfunction()

# The target name of the current folder: QNLib/Network/RTP -> qn_network_rtp,
# QNLibOS/Linux -> qnos_linux, viewer/Classes/ObjC -> viewer_classes_objc.
function(qn_target_name out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "^QNLibOS(/|$)" "qnos\\1" rel "${rel}")
  string(REGEX REPLACE "^QNLib(/|$)" "qn\\1" rel "${rel}")
  string(REPLACE "/" "_" rel "${rel}")
  string(TOLOWER "${rel}" rel)
  set(${out} ${rel} PARENT_SCOPE)
endfunction()

# qn_library([NAME part] [SOURCES ...] [HEADERS ...] [DEPS ...] [PRIVATE_DEPS ...]); sets QN_TARGET
# to the folder's target name.
# The library of the current folder. Without SOURCES it takes the folder's *.cpp files, and
# without any sources it is an interface library. DEPS are public (named in our headers),
# PRIVATE_DEPS only in the .cpp files.
# With NAME it is a further library of the folder, <folder target>_<part>, for the few files whose
# needs put them in another layer than the folder's (cmake/layers.txt). Its SOURCES leave the
# folder's library, whether that is made before or after it; without SOURCES it is an interface
# library for headers of the folder. QN_TARGET stays the folder's library.
# The layer check reads which headers are whose: a header belongs to the library that compiles the
# source file of its name, else to its folder's library; HEADERS gives a part headers of the folder
# that have no source file (the interfaces that a part below the folder's library includes).
function(qn_library)
  cmake_parse_arguments(A "" "NAME" "SOURCES;HEADERS;DEPS;PRIVATE_DEPS" ${ARGN})
  qn_target_name(name)
  set(sources)
  foreach(s IN LISTS A_SOURCES)
    get_filename_component(s ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND sources ${s})
  endforeach()
  if(A_NAME)
    set(folder ${name})
    set(name ${folder}_${A_NAME})
    set_property(DIRECTORY APPEND PROPERTY QN_CLAIMED_SOURCES ${sources})
    if(sources AND TARGET ${folder})
      get_target_property(folder_sources ${folder} SOURCES)
      list(REMOVE_ITEM folder_sources ${sources})
      set_property(TARGET ${folder} PROPERTY SOURCES ${folder_sources})
    endif()
  elseif(NOT sources)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    get_property(claimed DIRECTORY PROPERTY QN_CLAIMED_SOURCES)
    if(claimed)
      list(REMOVE_ITEM sources ${claimed})
    endif()
  endif()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
  set(headers)
  foreach(h IN LISTS A_HEADERS)
    get_filename_component(h ${h} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND headers ${h})
  endforeach()
  set_property(TARGET ${name} PROPERTY QN_HEADERS ${headers})
  set_property(GLOBAL APPEND PROPERTY QN_LIBRARIES ${name})
  if(NOT A_NAME)
    set(QN_TARGET ${name} PARENT_SCOPE)
  endif()
endfunction()

# qn_device_tables(data/Tables.json): the C++ of a maker's data file (QNLib/Devices/data/
# GenerateDeviceTables.py), generated at build time and compiled into the folder's library.
function(qn_device_tables data)
  get_filename_component(data ${data} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(stem ${data} NAME_WE)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(out ${PROJECT_BINARY_DIR}/generated/${folder}/${stem}.cpp)
  set(generator ${PROJECT_SOURCE_DIR}/QNLib/Devices/data/GenerateDeviceTables.py)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/generated/${folder}
    COMMAND /usr/bin/python3 ${generator} ${data} ${out}
    DEPENDS ${generator} ${PROJECT_SOURCE_DIR}/cmake/codegen.py ${data}
    COMMENT "Generating ${folder}/${stem}.cpp"
    VERBATIM)
  target_sources(${QN_TARGET} PRIVATE ${out})
endfunction()

# qnlib: every core library at once, for programs and tests that want the whole core.
function(qn_finish_libraries)
  get_property(libs GLOBAL PROPERTY QN_LIBRARIES)
  add_library(qnlib INTERFACE)
  target_link_libraries(qnlib INTERFACE ${libs})
endfunction()

set(QN_TEST_ENVIRONMENT
  "ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=0:strict_init_order=1"
  "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "VISTREL_LOG_DIR=${PROJECT_BINARY_DIR}/test-logs"
  "QN_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
  "QN_BINARY_DIR=${PROJECT_BINARY_DIR}")

# The exit status of a test program in which something was skipped and nothing failed
# (tests/support/TestMain.cpp); CTest reports such a program as skipped.
set(QN_TEST_SKIPPED_EXIT_CODE 77)

# The test programs of the cases that cannot run under the sanitizers (qn_test UNSANITIZED), which
# scripts/test builds and runs in a build without them (ctest -L unsanitized).
add_custom_target(qn_unsanitized_tests)

# qn_test([NAME] name LABELS area... SOURCES ... [LIBS ...] [TIMEOUT s] [SHARDS n] [UNSANITIZED filter])
# One GoogleTest program registered with CTest under the area labels. With SHARDS, a program of
# long tests runs as n CTest entries (name_1 ... name_n) that split its tests between them, so
# that they run side by side. UNSANITIZED names (a GoogleTest filter) the cases that cannot run
# under the sanitizers: they leave the program's entry, and in a build without the sanitizers they
# run as an entry of their own, name_unsanitized, labelled unsanitized too.
function(qn_test name)
  if(name STREQUAL "NAME")  # qn_test(NAME x ...) and qn_test(x ...) both work
    list(POP_FRONT ARGN name)
  endif()
  cmake_parse_arguments(A "" "TIMEOUT;SHARDS;UNSANITIZED" "LABELS;SOURCES;LIBS" ${ARGN})
  if(NOT A_LABELS)
    message(FATAL_ERROR "qn_test(${name}) needs LABELS")
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_executable(test_${name} ${A_SOURCES})
  target_link_libraries(test_${name} PRIVATE ${A_LIBS} qn_testsupport qn_testmain GTest::gmock)
  set(properties TIMEOUT ${A_TIMEOUT} SKIP_RETURN_CODE ${QN_TEST_SKIPPED_EXIT_CODE})
  set(command test_${name})
  if(A_UNSANITIZED)
    list(APPEND command --gtest_filter=-${A_UNSANITIZED})
    if(NOT QN_SANITIZE)
      add_test(NAME ${name}_unsanitized COMMAND test_${name} --gtest_filter=${A_UNSANITIZED})
      set_tests_properties(${name}_unsanitized PROPERTIES LABELS "${A_LABELS};unsanitized" ${properties}
        ENVIRONMENT "${QN_TEST_ENVIRONMENT}")
      add_dependencies(qn_unsanitized_tests test_${name})
    endif()
  endif()
  if(NOT A_SHARDS)
    add_test(NAME ${name} COMMAND ${command})
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" ${properties}
      ENVIRONMENT "${QN_TEST_ENVIRONMENT}")
    return()
  endif()
  math(EXPR last "${A_SHARDS} - 1")
  foreach(index RANGE ${last})
    math(EXPR shard "${index} + 1")
    add_test(NAME ${name}_${shard} COMMAND ${command})
    set_tests_properties(${name}_${shard} PROPERTIES LABELS "${A_LABELS}" ${properties}
      ENVIRONMENT "${QN_TEST_ENVIRONMENT};GTEST_TOTAL_SHARDS=${A_SHARDS};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()

# qn_fuzz(NAME LABELS area... SOURCES ... [LIBS ...])
# A libFuzzer target fuzz/<NAME>_fuzz.cpp whose seeds lie in fuzz/corpus/<NAME>. In a clang build
# with QN_FUZZ it links libFuzzer; otherwise a small driver feeds every seed file to it. Either
# way CTest replays the corpus, so a seed that once crashed fails the ordinary run.
function(qn_fuzz name)
  if(name STREQUAL "NAME")  # qn_fuzz(NAME x ...) and qn_fuzz(x ...) both work
    list(POP_FRONT ARGN name)
  endif()
  cmake_parse_arguments(A "" "" "LABELS;SOURCES;LIBS" ${ARGN})
  set(corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  if(QN_FUZZ)
    add_executable(fuzz_${name} ${A_SOURCES})
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    add_test(NAME fuzz_${name} COMMAND fuzz_${name} -runs=0 ${corpus})
  else()
    add_executable(fuzz_${name} ${A_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/ReplayMain.cpp)
    add_test(NAME fuzz_${name} COMMAND fuzz_${name} ${corpus})
  endif()
  target_link_libraries(fuzz_${name} PRIVATE ${A_LIBS})
  set_tests_properties(fuzz_${name} PROPERTIES LABELS "fuzz;${A_LABELS}" TIMEOUT 300
    ENVIRONMENT "${QN_TEST_ENVIRONMENT}")
endfunction()

# qn_bench(NAME SOURCES ... [LIBS ...]): a Google Benchmark program bench_<NAME>.
# Our figure is BM_<Figure>; a peer doing the same job on the same input is BM_<Figure>_Peer.
function(qn_bench name)
  if(name STREQUAL "NAME")  # qn_bench(NAME x ...) and qn_bench(x ...) both work
    list(POP_FRONT ARGN name)
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT QN_BENCH)
    return()
  endif()
  add_executable(bench_${name} ${A_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${A_LIBS} benchmark::benchmark_main)
  set_property(GLOBAL APPEND PROPERTY QN_BENCHMARKS bench_${name})
endfunction()

# The configured target graph for the layer check (cmake/check_layers.py, test library_layers):
# one line per target of this project, "name<TAB>type<TAB>folder<TAB>links<TAB>sources<TAB>headers",
# links being the target's LINK_LIBRARIES and INTERFACE_LINK_LIBRARIES as written (generator
# expressions included), sources its source files and headers its QN_HEADERS (";" between files);
# and beside it the archive of each static library, whose symbols show the link-time uses. Written
# once every folder has been read.
function(qn_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    qn_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(qn_write_link_graph)
  qn_collect_targets(${PROJECT_SOURCE_DIR} targets)
  set(graph "")
  set(archives "")
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "LIBRARY$|^EXECUTABLE$")
      continue()
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    file(RELATIVE_PATH dir ${PROJECT_SOURCE_DIR} ${dir})
    set(links "")
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(value ${t} ${property})
      if(value)
        list(APPEND links ${value})
      endif()
    endforeach()
    string(REPLACE "\n" " " links "${links}")
    set(files "")
    foreach(property SOURCES QN_HEADERS)
      get_target_property(value ${t} ${property})
      if(NOT value)
        set(value "")
      endif()
      string(APPEND files "\t${value}")
    endforeach()
    string(APPEND graph "${t}\t${type}\t${dir}\t${links}${files}\n")
    if(type STREQUAL "STATIC_LIBRARY")
      string(APPEND archives "${t}\t$<TARGET_FILE:${t}>\n")
    endif()
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/layers/link-graph.txt "${graph}")
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/layers/archives.txt CONTENT "${archives}")
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL qn_write_link_graph)
