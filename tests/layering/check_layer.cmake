# cmake -DCOMPILER=... -DINCLUDE_DIRS=a;b -DSEES=x.h;y.h -DHIDDEN=z.h -DWORK_DIR=...
#       -P check_layer.cmake
# Preprocesses a file that includes each header by its bare name with the given
# include paths: every header of SEES must be found, every one of HIDDEN must
# not (a header that SEES also names, or the system has, is skipped: the name
# is taken).
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY ${WORK_DIR})
set(flags "")
foreach(dir ${INCLUDE_DIRS})
  list(APPEND flags "-I${dir}")
endforeach()
set(failures "")

function(preprocess header result output)
  set(paths ${ARGN})
  string(MAKE_C_IDENTIFIER ${header} id)
  set(probe ${WORK_DIR}/probe_${id}.cpp)
  file(WRITE ${probe} "#include \"${header}\"\n")
  execute_process(COMMAND ${COMPILER} -x c++ -std=c++20 -E ${paths} ${probe} -o ${WORK_DIR}/probe.i
    RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  set(${result} ${rc} PARENT_SCOPE)
  set(${output} "${err}" PARENT_SCOPE)
endfunction()

list(REMOVE_DUPLICATES SEES)
foreach(header ${SEES})
  preprocess(${header} rc err ${flags})
  if(NOT rc EQUAL 0)
    string(APPEND failures "  ${header} should be reachable:\n${err}\n")
  endif()
endforeach()

list(REMOVE_DUPLICATES HIDDEN)
set(checked 0)
foreach(header ${HIDDEN})
  if(header IN_LIST SEES)
    continue()
  endif()
  preprocess(${header} rc err)
  if(rc EQUAL 0)
    # The system has a header of that name ("memory.h"): that one is found.
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  preprocess(${header} rc err ${flags})
  string(REPLACE "." "\\." pattern ${header})
  if(rc EQUAL 0)
    string(APPEND failures "  ${header} is reachable and should not be\n")
  elseif(NOT err MATCHES "${pattern}: No such file|'${pattern}' file not found")
    string(APPEND failures "  ${header}: expected 'not found', got:\n${err}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "include layering:\n${failures}")
endif()
list(LENGTH SEES seen)
message(STATUS "include layering: ${seen} headers reachable, ${checked} hidden")
