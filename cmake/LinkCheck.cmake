# The check that every name in a link list means something.
#
#   tools_check_link_names([SYSTEM_LIBRARIES <name...>])
#       Walks every target of the tree (LINK_LIBRARIES and
#       INTERFACE_LINK_LIBRARIES) and stops the configure on a plain name
#       that is not a target, not an imported target of any folder and not
#       a system library of the short list below (or of SYSTEM_LIBRARIES).
#       Paths, flags, namespaced names (Foo::Bar, which CMake itself refuses
#       when no such target exists) and generator expressions other than
#       $<LINK_ONLY:...> are left alone. Call it at the end of the top level.
#       Without it a misspelled target is handed to the linker as -l<name>
#       and fails only at build time, or not at all when the library exists.

# Plain library names a link list may use without a target. A plain variable,
# not a cache entry, so that a name added here reaches every build folder.
set(TOOLS_SYSTEM_LIBRARIES dl m rt pthread util z minizip odbc)

function(_tools_collect_targets dir out_targets out_imported)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(imported DIRECTORY ${dir} PROPERTY IMPORTED_TARGETS)
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    _tools_collect_targets(${child} child_targets child_imported)
    list(APPEND targets ${child_targets})
    list(APPEND imported ${child_imported})
  endforeach()
  set(${out_targets} ${targets} PARENT_SCOPE)
  set(${out_imported} ${imported} PARENT_SCOPE)
endfunction()

# The names of a target's link lists (LINK_LIBRARIES, which interface and
# utility targets have none of, and INTERFACE_LINK_LIBRARIES), each
# $<LINK_ONLY:...> unwrapped: what both checks below walk.
function(_tools_link_names target out)
  get_target_property(type ${target} TYPE)
  set(names "")
  if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT type STREQUAL "UTILITY")
    get_target_property(direct ${target} LINK_LIBRARIES)
    if(direct)
      list(APPEND names ${direct})
    endif()
  endif()
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  if(interface)
    list(APPEND names ${interface})
  endif()
  set(unwrapped "")
  foreach(name IN LISTS names)
    if(name MATCHES "^\\$<LINK_ONLY:([^$<>]+)>$")
      set(name ${CMAKE_MATCH_1})
    endif()
    list(APPEND unwrapped "${name}")
  endforeach()
  set(${out} ${unwrapped} PARENT_SCOPE)
endfunction()

function(tools_check_link_names)
  cmake_parse_arguments(C "" "" "SYSTEM_LIBRARIES" ${ARGN})
  set(allowed ${TOOLS_SYSTEM_LIBRARIES} ${C_SYSTEM_LIBRARIES} ${CMAKE_DL_LIBS})
  _tools_collect_targets(${CMAKE_SOURCE_DIR} targets imported)
  set(problems "")
  foreach(target IN LISTS targets)
    _tools_link_names(${target} names)
    foreach(name IN LISTS names)
      if(name MATCHES "[$<>/:]" OR name MATCHES "^-" OR name MATCHES "\\.(so|a)(\\.|$)")
        continue()  # a generator expression, a path, a flag, a namespaced name or a file
      endif()
      if(TARGET ${name} OR name IN_LIST imported OR name IN_LIST allowed)
        continue()
      endif()
      string(APPEND problems "\n  ${target} links \"${name}\"")
    endforeach()
  endforeach()
  if(problems)
    list(JOIN allowed " " shown)
    message(FATAL_ERROR "Link lists name what is neither a target nor a system library:${problems}\n"
                        "A misspelled target? System libraries allowed by name: ${shown} (TOOLS_SYSTEM_LIBRARIES).")
  endif()
endfunction()

# The check that the link graph has no cycle.
#
#   tools_check_link_cycles([ALLOW <a>-><b>...])
#       Walks the link lists of every target (LINK_LIBRARIES and
#       INTERFACE_LINK_LIBRARIES; the targets named inside a generator
#       expression count, unless its condition is plainly false; names that
#       are not targets left out, aliases followed to their target) and stops the configure on the first cycle, naming
#       its targets in order. An edge of ALLOW (or of TOOLS_LINK_CYCLES_ALLOWED)
#       is left out of the walk. Static libraries that link each other build,
#       but their layers are gone: the check keeps the tree drawn in layers.
#       Call it at the end of the top level.

# Edges of cycles the tree still has, each "from->to", to be emptied (none).
set(TOOLS_LINK_CYCLES_ALLOWED)

# The targets named inside a generator expression: whatever its condition
# ($<BUILD_INTERFACE:x>, $<$<CONFIG:Debug>:x>, $<$<BOOL:ON>:x>), the link can
# happen in some build, so each target named in it is an edge. Only a part
# whose condition is plainly false ($<0:x>, $<$<BOOL:OFF>:x>) is left out.
function(_tools_genex_targets text out)
  string(REPLACE "::" "@@" text "${text}")
  set(false_condition "(0|\\$<BOOL:(|0|OFF|Off|off|FALSE|False|false|NO|No|no|N|n|IGNORE|NOTFOUND)>)")
  string(REGEX REPLACE "\\$<${false_condition}:[^$<>]*>" "" text "${text}")
  string(REGEX REPLACE "[$<>:,;]+" ";" tokens "${text}")
  set(found "")
  foreach(token IN LISTS tokens)
    string(REPLACE "@@" "::" token "${token}")
    if(token AND TARGET ${token})
      list(APPEND found ${token})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The targets a target links directly, as real names (aliases resolved).
function(_tools_link_edges target out)
  _tools_link_names(${target} listed)
  set(names "")
  foreach(name IN LISTS listed)
    if(name MATCHES "[$<>]")
      _tools_genex_targets("${name}" inner)
      list(APPEND names ${inner})
    else()
      list(APPEND names ${name})
    endif()
  endforeach()
  set(edges "")
  foreach(name IN LISTS names)
    if(NOT TARGET ${name})
      continue()
    endif()
    get_target_property(aliased ${name} ALIASED_TARGET)
    if(aliased)
      set(name ${aliased})
    endif()
    get_target_property(imported ${name} IMPORTED)
    if(imported OR name STREQUAL target)
      continue()
    endif()
    list(APPEND edges ${name})
  endforeach()
  list(REMOVE_DUPLICATES edges)
  set(${out} ${edges} PARENT_SCOPE)
endfunction()

function(tools_check_link_cycles)
  cmake_parse_arguments(C "" "" "ALLOW" ${ARGN})
  set(allowed ${TOOLS_LINK_CYCLES_ALLOWED} ${C_ALLOW})
  _tools_collect_targets(${CMAKE_SOURCE_DIR} targets imported)
  # The edges of every target, in variables edges_<target>.
  foreach(target IN LISTS targets)
    _tools_link_edges(${target} edges)
    set(kept "")
    foreach(to IN LISTS edges)
      if(NOT "${target}->${to}" IN_LIST allowed)
        list(APPEND kept ${to})
      endif()
    endforeach()
    set(edges_${target} ${kept})
  endforeach()
  # A depth-first walk without recursion: state_<t> is 1 while t is on the
  # path, 2 once all it reaches is walked.
  foreach(start IN LISTS targets)
    if(state_${start})
      continue()
    endif()
    set(path ${start})
    set(state_${start} 1)
    set(pending_${start} ${edges_${start}})
    while(path)
      list(GET path -1 top)
      if(NOT pending_${top})
        set(state_${top} 2)
        list(POP_BACK path)
        continue()
      endif()
      list(POP_FRONT pending_${top} next)
      if(state_${next} EQUAL 1)
        list(FIND path ${next} at)
        list(SUBLIST path ${at} -1 cycle)
        list(APPEND cycle ${next})
        list(JOIN cycle " -> " shown)
        message(FATAL_ERROR "The link graph has a cycle: ${shown}\n"
                            "Targets link downward only: move what both sides use into a target below "
                            "them (cmake/LinkCheck.cmake).")
      elseif(NOT state_${next})
        set(state_${next} 1)
        set(pending_${next} ${edges_${next}})
        list(APPEND path ${next})
      endif()
    endwhile()
  endforeach()
endfunction()

# The check that links point down the floors.
#
#   tools_check_link_floors()
#       Walks the link edges of every target (as the cycle check does) and
#       stops the configure on a target of a tree drawn in floors
#       (cmake/DuxIncludes.cmake, cmake/SuiteIncludes.cmake,
#       cmake/TruckIncludes.cmake) that links a target of a higher floor of
#       the same tree, naming both targets and their floors: a target links
#       its own floor and those below, as its objects read. A target's place
#       is its folder and its first source (a test or a benchmark of a tree
#       whose tests stand above its floors may link any of them). Call it at
#       the end of the top level.

include(${CMAKE_CURRENT_LIST_DIR}/DuxIncludes.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/SuiteIncludes.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/TruckIncludes.cmake)

# The floor of a target, in <prefix>_tree, <prefix>_floor, <prefix>_on_top and
# <prefix>_table (tools_floor_of).
function(_tools_target_floor target prefix)
  get_target_property(dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${dir})
  set(place "${folder}/x")
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(sources ${target} SOURCES)
    if(sources)
      list(GET sources 0 first)
      if(NOT IS_ABSOLUTE "${first}" AND NOT first MATCHES "[$<>]")
        set(place "${folder}/${first}")
      endif()
    endif()
  endif()
  tools_floor_of("${place}" f)
  foreach(item IN ITEMS tree floor on_top table)
    set(${prefix}_${item} "${f_${item}}" PARENT_SCOPE)
  endforeach()
endfunction()

function(tools_check_link_floors)
  _tools_collect_targets(${CMAKE_SOURCE_DIR} targets imported)
  set(problems "")
  foreach(target IN LISTS targets)
    _tools_target_floor(${target} from)
    if(NOT from_tree OR from_floor EQUAL -1 OR from_on_top)
      continue()
    endif()
    _tools_link_edges(${target} edges)
    foreach(to IN LISTS edges)
      _tools_target_floor(${to} onto)
      if(onto_tree STREQUAL from_tree AND onto_floor GREATER from_floor)
        string(APPEND problems "\n  ${target} (${from_tree} floor ${from_floor}) links ${to} (${onto_tree} floor ${onto_floor})")
      endif()
    endforeach()
  endforeach()
  if(problems)
    message(FATAL_ERROR "Links that reach up the floors:${problems}\n"
                        "A target links its own floor and those below (the floor tables: "
                        "cmake/DuxIncludes.cmake, cmake/SuiteIncludes.cmake, cmake/TruckIncludes.cmake).")
  endif()
endfunction()
