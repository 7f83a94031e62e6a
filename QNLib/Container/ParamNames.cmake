# Generates the parameter-code tables (enumerators of ParamName, names, labels, help sentences) from
# data/ParamNames.tsv at build time.
set(QN_PARAM_NAMES_TSV ${CMAKE_CURRENT_SOURCE_DIR}/data/ParamNames.tsv)
set(QN_PARAM_NAMES_GENERATOR ${CMAKE_CURRENT_SOURCE_DIR}/data/GenerateParamNames.py)
set(QN_PARAM_NAMES_OUT ${PROJECT_BINARY_DIR}/generated/QNLib/Container)
add_custom_command(
  OUTPUT ${QN_PARAM_NAMES_OUT}/ParamNameCodes.inc ${QN_PARAM_NAMES_OUT}/ParamNameTables.cpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QN_PARAM_NAMES_OUT}
  COMMAND /usr/bin/python3 ${QN_PARAM_NAMES_GENERATOR} ${QN_PARAM_NAMES_TSV}
          ${QN_PARAM_NAMES_OUT}/ParamNameCodes.inc ${QN_PARAM_NAMES_OUT}/ParamNameTables.cpp
  DEPENDS ${QN_PARAM_NAMES_TSV} ${QN_PARAM_NAMES_GENERATOR} ${PROJECT_SOURCE_DIR}/cmake/codegen.py
  COMMENT "Generating the parameter-code tables"
  VERBATIM)
target_sources(${QN_TARGET} PRIVATE ${QN_PARAM_NAMES_OUT}/ParamNameCodes.inc
               ${QN_PARAM_NAMES_OUT}/ParamNameTables.cpp)
