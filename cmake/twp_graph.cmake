# The module graph's one rule: no cycle. Used by twp_finalize at configure time
# (the build refuses a cycle) and by tests/layering's check of the sources.
#
# twp_graph_find_cycle(OUT NODES... ): NODES are names whose edges are in the
# variables TWP_GRAPH_EDGES_<name> (a list of names). OUT is empty when the graph
# has no cycle, else the names of one cycle in order, its first name repeated at
# the end ("a;b;c;a").

function(twp_graph_find_cycle out)
  set(nodes ${ARGN})
  # Depth-first search without recursion: a stack of nodes with the index of the
  # next edge to follow; state 1 while on the stack, 2 once finished.
  foreach(start ${nodes})
    if(DEFINED _twp_state_${start})
      continue()
    endif()
    set(stack ${start})
    set(_twp_state_${start} 1)
    set(_twp_next_${start} 0)
    while(stack)
      list(GET stack -1 node)
      set(edges ${TWP_GRAPH_EDGES_${node}})
      list(LENGTH edges count)
      if(_twp_next_${node} LESS count)
        list(GET edges ${_twp_next_${node}} target)
        math(EXPR _twp_next_${node} "${_twp_next_${node}} + 1")
        if(NOT DEFINED _twp_state_${target})
          list(APPEND stack ${target})
          set(_twp_state_${target} 1)
          set(_twp_next_${target} 0)
        elseif(_twp_state_${target} EQUAL 1)
          list(FIND stack ${target} at)
          list(SUBLIST stack ${at} -1 cycle)
          list(APPEND cycle ${target})
          set(${out} ${cycle} PARENT_SCOPE)
          return()
        endif()
      else()
        set(_twp_state_${node} 2)
        list(POP_BACK stack)
      endif()
    endwhile()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()
