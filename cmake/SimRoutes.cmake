# The HTTP fakes of sim/ answer from their route tables alone.
#
#   tools_sim_route_faults(<tree> <out-var>)
#       Sets <out-var> to one line per fault found in <tree>/sim, empty when
#       there is none:
#       - a source that hands a server's requests to a fallback handler in
#         place of routes of its table (sim/httpfake itself excepted: it
#         defines the fallback for tests of other folders);
#       - a folder that makes an httpfake::Server and gives it no route table.

function(tools_sim_route_faults tree out)
  set(faults "")
  file(GLOB folders LIST_DIRECTORIES true RELATIVE ${tree} ${tree}/sim/*)
  list(SORT folders)
  foreach(folder IN LISTS folders)
    if(NOT IS_DIRECTORY ${tree}/${folder} OR folder STREQUAL "sim/httpfake")
      continue()
    endif()
    file(GLOB_RECURSE sources RELATIVE ${tree} ${tree}/${folder}/src/* ${tree}/${folder}/include/*)
    list(SORT sources)
    set(makes_server FALSE)
    set(has_table FALSE)
    foreach(source IN LISTS sources)
      if(NOT source MATCHES "\\.(cpp|h|hpp)$")
        continue()
      endif()
      file(READ ${tree}/${source} text)
      if(text MATCHES "(\\.|->)fallback[ \t]*\\(")
        list(APPEND faults "${source}: answers requests outside its route table (a fallback handler)")
      endif()
      if(text MATCHES "httpfake::Server[ \t]+[A-Za-z_][A-Za-z_0-9]*[ \t]*[;{(]")
        set(makes_server TRUE)
      endif()
      if(text MATCHES "(\\.|->)routes[ \t]*\\(")
        set(has_table TRUE)
      endif()
    endforeach()
    if(makes_server AND NOT has_table)
      list(APPEND faults "${folder}: makes an HTTP server without a route table")
    endif()
  endforeach()
  set(${out} "${faults}" PARENT_SCOPE)
endfunction()
