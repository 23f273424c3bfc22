# The includes of a tree drawn in layers (floors) follow its floors.
#
#   tools_layer_include_faults(<tree> <top> <floors-var> <table-file> <out-var>
#                              [TESTS_ON_TOP])
#       Sets <out-var> to one line per fault found in <tree>/<top>, empty when
#       there is none:
#       - a header of <top> included by a bare or relative name ("x.h",
#         "../images/x.xpm", <x.h>) in place of its path from the repository
#         root ("<top>/kit/x.h");
#       - a file of a lower floor that includes one of a higher floor;
#       - a folder of <top> that has no floor in the table.
#       <floors-var> names a list of "folder=floor" entries (folder from the
#       repository root, floor a number, lowest first); a path's floor is
#       that of the longest folder of the table that holds it. <table-file>
#       is named in the fault of a folder without a floor. With
#       TESTS_ON_TOP, the files of a tests/ or bench/ folder stand above
#       every floor: they may include anything of <top> (still by its path).

include(${CMAKE_CURRENT_LIST_DIR}/IncludeLines.cmake)

# The floor of a path inside the tree (longest folder of the table that holds
# it), or -1.
function(tools_layer_floor path floors out)
  set(best -1)
  set(best_length 0)
  foreach(entry IN LISTS floors)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 folder)
    list(GET pair 1 floor)
    string(LENGTH "${folder}" length)
    string(FIND "${path}" "${folder}/" at)
    if(at EQUAL 0 AND length GREATER best_length)
      set(best ${floor})
      set(best_length ${length})
    endif()
  endforeach()
  set(${out} ${best} PARENT_SCOPE)
endfunction()

function(tools_layer_include_faults tree top floors_var table_file out)
  cmake_parse_arguments(L "TESTS_ON_TOP" "" "" ${ARGN})
  set(floors ${${floors_var}})
  set(faults "")
  file(GLOB_RECURSE files RELATIVE ${tree} ${tree}/${top}/*)
  # The names a bare include could mean: every file's name and its trailing
  # parts ("images/x.xpm").
  set(names "")
  foreach(file IN LISTS files)
    get_filename_component(name "${file}" NAME)
    list(APPEND names "${name}")
    string(REGEX MATCH "[^/]+/[^/]+$" tail "${file}")
    list(APPEND names "${tail}")
  endforeach()
  list(REMOVE_DUPLICATES names)
  foreach(file IN LISTS files)
    if(NOT file MATCHES "\\.(h|hpp|c|cc|cpp)$")
      continue()
    endif()
    tools_layer_floor("${file}" "${floors}" own)
    if(own EQUAL -1)
      get_filename_component(folder "${file}" DIRECTORY)
      list(APPEND faults "${folder}: a ${top} folder without a floor (${table_file})")
      continue()
    endif()
    set(on_top FALSE)
    if(L_TESTS_ON_TOP AND file MATCHES "/(tests|bench)/")
      set(on_top TRUE)
    endif()
    tools_file_includes(${tree}/${file} includes)
    foreach(included IN LISTS includes)
      if(included MATCHES "^${top}/")
        tools_layer_floor("${included}" "${floors}" floor)
        if(NOT EXISTS ${tree}/${included})
          list(APPEND faults "${file}: includes ${included}, which is not there")
        elseif(floor GREATER own AND NOT on_top)
          list(APPEND faults "${file}: includes ${included} of a higher floor (${floor} above ${own})")
        endif()
      elseif(included MATCHES "(^|/)\\.\\.?/")
        list(APPEND faults "${file}: includes ${included} by a relative path")
      else()
        list(FIND names "${included}" known)
        if(NOT known EQUAL -1)
          list(APPEND faults "${file}: includes ${included} by a bare name, not from the repository root")
        endif()
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES faults)
  set(${out} "${faults}" PARENT_SCOPE)
endfunction()
