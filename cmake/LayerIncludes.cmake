# The trees drawn in layers (floors): their floor tables, and how their
# includes are written.
#
#   tools_floor_table(<top> <floors-var> <table-file> [TESTS_ON_TOP])
#       Records the floors of the tree <top> (dux, suite, truck) for every
#       check that reads floors: the headers each object read
#       (cmake/BuiltIncludes.cmake) and the link edges of the targets
#       (cmake/LinkCheck.cmake). <floors-var> names a list of "folder=floor"
#       entries (folder from the repository root, floor a number, lowest
#       first); a path's floor is that of the longest folder of the table that
#       holds it, and a file may reach its own floor and those below. With
#       TESTS_ON_TOP, the files of a tests/ or bench/ folder stand above every
#       floor. <table-file> is named in each fault.
#
#   tools_floor_of(<path> <prefix>)
#       For a path from the repository root, sets <prefix>_tree (its tree, or
#       empty for a path of no tree drawn in floors), <prefix>_floor (-1 when
#       the table has no folder that holds it), <prefix>_on_top (TRUE for a
#       test or benchmark of a TESTS_ON_TOP tree) and <prefix>_table.
#
#   tools_layer_include_faults(<tree> <top> <out-var> [ROOT_NAMES])
#       Sets <out-var> to one line per fault of the files of <tree>/<top>,
#       empty when there is none:
#       - a folder of <top> that has no floor in its table;
#       - with ROOT_NAMES, a header of <top> included by a bare or relative
#         name ("x.h", "../images/x.xpm", <x.h>) in place of its path from the
#         repository root ("<top>/kit/x.h").
#       Whether an include reaches up the floors is the compiler's record's to
#       tell (cmake/BuiltIncludes.cmake), however the include is written.

include(${CMAKE_CURRENT_LIST_DIR}/IncludeLines.cmake)

function(tools_floor_table top floors_var table_file)
  cmake_parse_arguments(L "TESTS_ON_TOP" "" "" ${ARGN})
  set_property(GLOBAL PROPERTY TOOLS_FLOORS_${top} "${${floors_var}}")
  set_property(GLOBAL PROPERTY TOOLS_FLOORS_TABLE_${top} "${table_file}")
  set_property(GLOBAL PROPERTY TOOLS_FLOORS_ON_TOP_${top} ${L_TESTS_ON_TOP})
endfunction()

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

function(tools_floor_of path prefix)
  string(REGEX MATCH "^[^/]+" top "${path}")
  get_property(known GLOBAL PROPERTY TOOLS_FLOORS_${top} SET)
  set(tree "")
  set(floor -1)
  set(on_top FALSE)
  set(table "")
  if(known)
    set(tree ${top})
    get_property(floors GLOBAL PROPERTY TOOLS_FLOORS_${top})
    get_property(table GLOBAL PROPERTY TOOLS_FLOORS_TABLE_${top})
    get_property(tests_on_top GLOBAL PROPERTY TOOLS_FLOORS_ON_TOP_${top})
    tools_layer_floor("${path}" "${floors}" floor)
    if(tests_on_top AND path MATCHES "/(tests|bench)/")
      set(on_top TRUE)
    endif()
  endif()
  set(${prefix}_tree "${tree}" PARENT_SCOPE)
  set(${prefix}_floor ${floor} PARENT_SCOPE)
  set(${prefix}_on_top ${on_top} PARENT_SCOPE)
  set(${prefix}_table "${table}" PARENT_SCOPE)
endfunction()

function(tools_layer_include_faults tree top out)
  cmake_parse_arguments(L "ROOT_NAMES" "" "" ${ARGN})
  get_property(floors GLOBAL PROPERTY TOOLS_FLOORS_${top})
  get_property(table_file GLOBAL PROPERTY TOOLS_FLOORS_TABLE_${top})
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
    if(NOT L_ROOT_NAMES)
      continue()
    endif()
    tools_file_includes(${tree}/${file} includes)
    foreach(included IN LISTS includes)
      if(included MATCHES "^${top}/")
        continue()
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
