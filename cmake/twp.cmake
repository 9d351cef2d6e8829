# Build helpers shared by every module.
#
# twp_module(NAME SOURCES ... [DEPS ...])
#   A static library "NAME" made of SOURCES. DEPS are the modules it calls: every
#   module whose header it includes (tests/layering checks this), and the board
#   models and libraries it links against. Modules form no cycle: the configure
#   step stops on one (twp_finalize), so each library is linked once, after all
#   that call it.
#
# twp_test(NAME [ONE_TEST] SOURCES ... [DEPS ...])
#   A GoogleTest executable registered with CTest, one CTest test per case, or
#   with ONE_TEST one for the whole executable.
#
# twp_bench(NAME SOURCES ... [DEPS ...])
#   A Google Benchmark executable (not run by CTest).

set(TWP_ALL_MODULES "" CACHE INTERNAL "")

include(${CMAKE_CURRENT_LIST_DIR}/twp_graph.cmake)

# Include paths by layer. Headers are included by bare name ("printk.h"), and
# each layer sees only the directories it may use:
#   src      firmware: every src/ directory and kernel/include (kernel.h)
#   board    host board: every board/ directory, the device-operation headers
#            src/*/*_device.h (nothing else of the firmware), the host port's
#            public header (kernel/port/host/include: kernel_host.h) and
#            kernel/include
#   kernel   the kernel: kernel/core, the port's directory and its include/,
#            and kernel/include
#   app      the front end: src/, board/, kernel_host.h, kernel.h
#   tests, bench, fuzz: all of those and tests/support
# A firmware file that includes a board, host or test header therefore does not
# find it (tests/layering checks this). New directories are picked up at the next
# configure, which a new CMakeLists.txt or *_device.h triggers.
set(TWP_DEVICE_HEADER_DIR ${CMAKE_BINARY_DIR}/twp_device_headers CACHE INTERNAL "")

function(twp_child_dirs out top)
  file(GLOB children CONFIGURE_DEPENDS LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/${top}/*)
  set(dirs "")
  foreach(child ${children})
    if(IS_DIRECTORY ${child})
      list(APPEND dirs ${child})
    endif()
  endforeach()
  set(${out} ${dirs} PARENT_SCOPE)
endfunction()

# The board's view of the firmware: links to each src/*/*_device.h in one
# directory of the build tree.
function(twp_collect_device_headers)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*/*_device.h)
  file(REMOVE_RECURSE ${TWP_DEVICE_HEADER_DIR})
  file(MAKE_DIRECTORY ${TWP_DEVICE_HEADER_DIR})
  foreach(header ${headers})
    get_filename_component(name ${header} NAME)
    file(CREATE_LINK ${header} ${TWP_DEVICE_HEADER_DIR}/${name} SYMBOLIC)
  endforeach()
endfunction()

function(twp_layer_include_dirs out layer)
  twp_child_dirs(src_dirs src)
  twp_child_dirs(board_dirs board)
  set(kernel_api ${CMAKE_SOURCE_DIR}/kernel/include)
  set(kernel_host ${CMAKE_SOURCE_DIR}/kernel/port/host/include)
  if(layer STREQUAL "src")
    # Firmware also sees the third-party libraries it is built with (lib/: the
    # Lua interpreter's headers, set by lib/lua5.1).
    set(dirs ${src_dirs} ${kernel_api} ${TWP_LIB_INCLUDE_DIRS})
  elseif(layer STREQUAL "board")
    set(dirs ${board_dirs} ${TWP_DEVICE_HEADER_DIR} ${kernel_host} ${kernel_api})
  elseif(layer STREQUAL "kernel")
    set(dirs ${CMAKE_SOURCE_DIR}/kernel/core ${CMAKE_SOURCE_DIR}/kernel/port/${TWP_KERNEL_PORT}
             ${CMAKE_SOURCE_DIR}/kernel/port/${TWP_KERNEL_PORT}/include ${kernel_api})
  elseif(layer STREQUAL "app")
    set(dirs ${src_dirs} ${board_dirs} ${kernel_host} ${kernel_api})
  else()
    set(dirs ${src_dirs} ${board_dirs} ${kernel_host} ${kernel_api}
             ${CMAKE_SOURCE_DIR}/tests/support)
  endif()
  set(${out} ${dirs} PARENT_SCOPE)
endfunction()

# Directories added after this call (add_subdirectory) get the layer's paths.
function(twp_use_layer layer)
  twp_layer_include_dirs(dirs ${layer})
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY INCLUDE_DIRECTORIES ${dirs})
endfunction()

function(twp_add_subdirectories top)
  twp_use_layer(${top})
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/${top}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Dependencies are linked at the end of the configure step (twp_finalize), so a
# module may name a module that is configured after it; a name that no module
# has is reported and left out.
function(twp_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT M_SOURCES)
    return()
  endif()
  add_library(${name} STATIC ${M_SOURCES})
  set_property(GLOBAL APPEND PROPERTY TWP_LINKED_TARGETS ${name})
  set_property(TARGET ${name} PROPERTY TWP_DEPS ${M_DEPS})
endfunction()

# Link an executable (or another target) against modules.
function(twp_link_modules target)
  set_property(GLOBAL APPEND PROPERTY TWP_LINKED_TARGETS ${target})
  set_property(TARGET ${target} APPEND PROPERTY TWP_DEPS ${ARGN})
endfunction()

# The modules' dependencies must not form a cycle: a cycle is reported with the
# modules on it, and the configure step stops.
function(twp_check_module_cycles targets)
  set(modules "")
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND modules ${t})
    endif()
  endforeach()
  foreach(m ${modules})
    get_property(deps TARGET ${m} PROPERTY TWP_DEPS)
    set(edges "")
    foreach(d ${deps})
      if(d IN_LIST modules AND NOT d STREQUAL m)
        list(APPEND edges ${d})
      endif()
    endforeach()
    set(TWP_GRAPH_EDGES_${m} ${edges})
  endforeach()
  twp_graph_find_cycle(cycle ${modules})
  if(cycle)
    list(JOIN cycle " -> " text)
    message(FATAL_ERROR "twp: the modules depend on each other in a cycle: ${text}. "
      "Move what both need to a module below them, or hand the call in (a hook).")
  endif()
endfunction()

function(twp_finalize)
  get_property(targets GLOBAL PROPERTY TWP_LINKED_TARGETS)
  list(REMOVE_DUPLICATES targets)
  twp_check_module_cycles("${targets}")
  foreach(t ${targets})
    get_property(deps TARGET ${t} PROPERTY TWP_DEPS)
    set(found "")
    foreach(d ${deps})
      if(TARGET ${d})
        list(APPEND found ${d})
      else()
        message(STATUS "twp: ${t} names ${d}, which is not built yet")
      endif()
    endforeach()
    list(REMOVE_DUPLICATES found)
    if(found)
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "STATIC_LIBRARY")
        target_link_libraries(${t} PUBLIC ${found})
      else()
        target_link_libraries(${t} PRIVATE ${found})
      endif()
    endif()
  endforeach()
endfunction()

function(twp_test name)
  cmake_parse_arguments(T "ONE_TEST" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_DEPS)
    twp_link_modules(${name} ${T_DEPS})
  endif()
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock pthread)
  if(T_ONE_TEST)
    # One CTest test runs the whole executable, for suites whose cases share one
    # expensive run in a fixture.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "TWP_BIN_DIR=${CMAKE_BINARY_DIR}")
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "TWP_BIN_DIR=${CMAKE_BINARY_DIR}")
  endif()
endfunction()

function(twp_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  if(B_DEPS)
    twp_link_modules(${name} ${B_DEPS})
  endif()
  target_link_libraries(${name} PRIVATE benchmark::benchmark pthread)
endfunction()

# twp_all_modules(VAR): every module configured so far (the firmware, the board
# and the kernel), for executables that run the whole unit.
function(twp_all_modules var)
  get_property(linked GLOBAL PROPERTY TWP_LINKED_TARGETS)
  list(FILTER linked INCLUDE REGEX "^fw_|^board_|^kernel$")
  set(mods "")
  foreach(target ${linked})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND mods ${target})
    endif()
  endforeach()
  set(${var} ${mods} PARENT_SCOPE)
endfunction()
