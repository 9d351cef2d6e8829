# cmake -DSOURCE_DIR=... -DCOMPILER=... -DWORK_DIR=... -P check_module_graph_cases.cmake
# The module graph's two guards on small trees made here: the source check
# (check_module_graph.cmake) and the configure step of a project built with
# cmake/twp.cmake. A tree with a cycle or an undeclared include must be refused
# with the modules named; a clean tree must pass.
cmake_minimum_required(VERSION 3.25)
set(checker ${CMAKE_CURRENT_LIST_DIR}/check_module_graph.cmake)
set(graph ${SOURCE_DIR}/cmake/twp_graph.cmake)
file(REMOVE_RECURSE ${WORK_DIR})

# A module: directory, its DEPS and the headers its source includes.
function(make_module tree dir deps includes)
  set(text "")
  foreach(header ${includes})
    string(APPEND text "#include \"${header}\"\n")
  endforeach()
  file(WRITE ${tree}/src/${dir}/${dir}.h "#pragma once\n")
  file(WRITE ${tree}/src/${dir}/${dir}.cpp "${text}int ${dir}_value() { return 1; }\n")
  file(WRITE ${tree}/src/${dir}/CMakeLists.txt
    "# a module\ntwp_module(fw_${dir} SOURCES \${CMAKE_CURRENT_SOURCE_DIR}/${dir}.cpp\n  DEPS ${deps})\n")
endfunction()

function(make_tree name)
  set(tree ${WORK_DIR}/${name})
  foreach(spec ${ARGN})
    string(REPLACE ":" ";" parts "${spec}")
    list(GET parts 0 dir)
    list(GET parts 1 deps)
    list(GET parts 2 includes)
    string(REPLACE "," " " deps "${deps}")
    string(REPLACE "," ";" includes "${includes}")
    make_module(${tree} ${dir} "${deps}" "${includes}")
  endforeach()
  file(WRITE ${tree}/CMakeLists.txt
"cmake_minimum_required(VERSION 3.25)
project(graph_case CXX)
include(${SOURCE_DIR}/cmake/twp.cmake)
file(GLOB dirs LIST_DIRECTORIES true \${CMAKE_SOURCE_DIR}/src/*)
foreach(dir \${dirs})
  add_subdirectory(\${dir})
endforeach()
twp_finalize()
")
endfunction()

set(failures "")
# expect(CASE SOURCE_RESULT CONFIGURE_RESULT TEXT): RESULT is pass or refuse;
# TEXT must appear in the refusal.
function(expect name source_result configure_result text)
  set(tree ${WORK_DIR}/${name})
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -DGRAPH_SCRIPT=${graph}
      -P ${checker}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \n]+" " " out "${out}")
  if(source_result STREQUAL "pass" AND NOT rc EQUAL 0)
    string(APPEND failures "  ${name}: the source check refused it: ${out}\n")
  elseif(source_result STREQUAL "refuse" AND (rc EQUAL 0 OR NOT out MATCHES "${text}"))
    string(APPEND failures "  ${name}: the source check did not refuse it naming '${text}': ${out}\n")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${tree} -B ${tree}/build
      -DCMAKE_CXX_COMPILER=${COMPILER}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \n]+" " " out "${out}")
  if(configure_result STREQUAL "pass" AND NOT rc EQUAL 0)
    string(APPEND failures "  ${name}: the configure step refused it: ${out}\n")
  elseif(configure_result STREQUAL "refuse" AND (rc EQUAL 0 OR NOT out MATCHES "${text}"))
    string(APPEND failures "  ${name}: the configure step did not refuse it naming '${text}': ${out}\n")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# Modules as dir:deps:includes (commas inside a field).
make_tree(clean "base::" "mid:fw_base:base.h" "top:fw_mid,fw_base:mid.h,base.h")
make_tree(cycle "base:fw_top:" "mid:fw_base:base.h" "top:fw_mid:mid.h")
make_tree(own_header "base::base.h" "top:fw_base:base.h,top.h")
make_tree(undeclared "base::top.h" "top:fw_base:base.h")

expect(clean pass pass "")
expect(cycle refuse refuse "fw_base -> fw_top -> fw_mid -> fw_base")
expect(own_header pass pass "")
expect(undeclared refuse pass "src/base/base.cpp includes top.h of fw_top")

if(failures)
  message(FATAL_ERROR "the module graph's guards:\n${failures}")
endif()
