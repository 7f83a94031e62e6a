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

# qn_library([SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...]); sets QN_TARGET to the target name.
# The library of the current folder. Without SOURCES it takes the folder's *.cpp files.
# DEPS are public (named in our headers), PRIVATE_DEPS only in the .cpp files.
function(qn_library)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  qn_target_name(name)
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(A_SOURCES)
    add_library(${name} STATIC ${A_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY QN_LIBRARIES ${name})
  set(QN_TARGET ${name} PARENT_SCOPE)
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

# qn_test([NAME] name LABELS area... SOURCES ... [LIBS ...] [TIMEOUT s])
# One GoogleTest program registered with CTest under the area labels.
function(qn_test name)
  if(name STREQUAL "NAME")  # qn_test(NAME x ...) and qn_test(x ...) both work
    list(POP_FRONT ARGN name)
  endif()
  cmake_parse_arguments(A "" "TIMEOUT" "LABELS;SOURCES;LIBS" ${ARGN})
  if(NOT A_LABELS)
    message(FATAL_ERROR "qn_test(${name}) needs LABELS")
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_executable(test_${name} ${A_SOURCES})
  target_link_libraries(test_${name} PRIVATE ${A_LIBS} qn_testsupport GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND test_${name})
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "${QN_TEST_ENVIRONMENT}")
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
