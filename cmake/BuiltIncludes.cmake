# What each object of a build read, against the floors of the trees drawn in
# floors and the private parts of the folders of the tree.
#
#   tools_built_include_faults(<tree> <build> <out-var> [NINJA <program>]
#                              [SCRATCH <file>])
#       Sets <out-var> to one line per fault, empty when there is none. It
#       reads the compiler's own record of the files each object of <build>
#       read (ninja's dependency log, `ninja -t deps`: <build> is a Ninja build
#       of <tree>), so that it checks what was compiled, however an include is
#       written (by a macro, #include_next, over two lines, in a .inc file, of
#       a generated header, through a folder of links):
#       - an object of a tree drawn in floors (cmake/DuxIncludes.cmake,
#         cmake/SuiteIncludes.cmake, cmake/TruckIncludes.cmake) read a file of
#         a higher floor of that tree; the tests of a tree whose tests stand
#         above its floors may read any of its floors;
#       - an object read a private file of another folder: of a folder that
#         keeps its public headers in include/, anything outside its include/
#         folders and its test kits (tests/, testing/) (its src/,
#         source/, ...).
#       A path counts as the file it names with its links followed: a header
#       reached through a folder of links in the build tree (those of
#       cmake/FolderHeaders.cmake, or any other) is the file of the source
#       tree that the link leads to. A file that the build wrote (in <build>,
#       not a link) belongs to the folder whose build folder holds it, the
#       folder whose CMakeLists.txt writes it: it stands on that folder's
#       floor and is no one's private file. An object belongs to the folder of
#       its source (for a unity batch, of the first source the batch reads).
#       Records of objects that are gone (STALE), or of a source that is
#       gone, are left out. NINJA names the ninja program (by default `ninja`
#       on the PATH), SCRATCH the file the record is written to (by default
#       under <build>/CMakeFiles).
#       A file's folder is its path up to the first src, include, tests,
#       bench, testing or source part (cmake/TreeIncludes.cmake).

include(${CMAKE_CURRENT_LIST_DIR}/DuxIncludes.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/SuiteIncludes.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/TruckIncludes.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/TreeIncludes.cmake)

function(_tools_regex_quote text out)
  string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" quoted "${text}")
  set(${out} "${quoted}" PARENT_SCOPE)
endfunction()

# _bi_map_<recorded path>: "s/<path from the tree>", "b/<path from the build
# folder>", or empty for a file outside both (a system header).
macro(_tools_built_map path out)
  if(NOT DEFINED "_bi_map_${path}")
    if(IS_ABSOLUTE "${path}")
      set(_bi_p "${path}")
    else()
      set(_bi_p "${_bi_build}/${path}")
    endif()
    file(REAL_PATH "${_bi_p}" _bi_p)
    string(FIND "${_bi_p}/" "${_bi_build}/" _bi_at)
    if(_bi_at EQUAL 0)
      file(RELATIVE_PATH _bi_p "${_bi_build}" "${_bi_p}")
      set("_bi_map_${path}" "b/${_bi_p}")
    else()
      string(FIND "${_bi_p}/" "${_bi_tree}/" _bi_at)
      if(_bi_at EQUAL 0)
        file(RELATIVE_PATH _bi_p "${_bi_tree}" "${_bi_p}")
        set("_bi_map_${path}" "s/${_bi_p}")
      else()
        set("_bi_map_${path}" "")
      endif()
    endif()
  endif()
  set(${out} "${_bi_map_${path}}")
endmacro()

# _bi_info_<mapped path>: "<tree>|<floor>|<on top>|<table>|<folder>|<private>|<shown>"
# of a mapped path: its floor (tools_floor_of), its folder and whether it is a
# private file of that folder, and how a fault names it.
macro(_tools_built_info mapped out)
  if(NOT DEFINED "_bi_info_${mapped}")
    string(SUBSTRING "${mapped}" 2 -1 _bi_path)
    tools_floor_of("${_bi_path}" _bif)
    # No item is empty (a list drops empty items).
    if(NOT _bif_tree)
      set(_bif_tree "-")
      set(_bif_table "-")
    endif()
    set(_bi_private 0)
    if("${mapped}" MATCHES "^s")
      _tools_include_owner("${_bi_path}" _bi_owner)
      set(_bi_shown "${_bi_path}")
      string(LENGTH "${_bi_owner}/" _bi_length)
      string(SUBSTRING "${_bi_path}" ${_bi_length} -1 _bi_inside)
      if(IS_DIRECTORY "${_bi_tree}/${_bi_owner}/include"
         AND NOT _bi_inside MATCHES "^((.*/)?include|tests|testing)/")
        set(_bi_private 1)
      endif()
    else()
      # The folder whose build folder holds the file: the nearest one with a
      # CMakeLists.txt.
      get_filename_component(_bi_up "${_bi_path}" DIRECTORY)
      while(_bi_up AND NOT EXISTS "${_bi_tree}/${_bi_up}/CMakeLists.txt")
        get_filename_component(_bi_up "${_bi_up}" DIRECTORY)
      endwhile()
      if(_bi_up)
        _tools_include_owner("${_bi_up}/x" _bi_owner)
      else()
        set(_bi_owner ".")
      endif()
      set(_bi_shown "${_bi_path} (written by the build)")
    endif()
    set("_bi_info_${mapped}"
        "${_bif_tree}|${_bif_floor}|${_bif_on_top}|${_bif_table}|${_bi_owner}|${_bi_private}|${_bi_shown}")
  endif()
  string(REPLACE "|" ";" ${out} "${_bi_info_${mapped}}")
endmacro()

# The faults of one record: <object> and its mapped files, in their order.
macro(_tools_built_record object files)
  set(_bi_main "")
  foreach(_bi_file IN LISTS ${files})
    if(_bi_file MATCHES "^s/.*\\.(c|cc|cpp|cxx)$")
      set(_bi_main "${_bi_file}")
      break()
    endif()
  endforeach()
  if(NOT _bi_main AND ${files})
    list(GET ${files} 0 _bi_main)
  endif()
  # A record of a source that is gone is a leftover of an earlier build.
  if(_bi_main MATCHES "^s/(.*)$")
    if(NOT EXISTS "${_bi_tree}/${CMAKE_MATCH_1}")
      set(_bi_main "")
    endif()
  endif()
  if(_bi_main)
    _tools_built_info("${_bi_main}" _bi_own)
    list(GET _bi_own 0 _bi_own_tree)
    list(GET _bi_own 1 _bi_own_floor)
    list(GET _bi_own 2 _bi_own_on_top)
    list(GET _bi_own 4 _bi_own_folder)
    list(GET _bi_own 6 _bi_own_shown)
    set(_bi_floors FALSE)
    if(NOT _bi_own_tree STREQUAL "-" AND _bi_own_floor GREATER -1 AND NOT _bi_own_on_top)
      set(_bi_floors TRUE)
    endif()
    foreach(_bi_file IN LISTS ${files})
      _tools_built_info("${_bi_file}" _bi_read)
      list(GET _bi_read 4 _bi_read_folder)
      if(_bi_read_folder STREQUAL _bi_own_folder)
        continue()
      endif()
      list(GET _bi_read 0 _bi_read_tree)
      list(GET _bi_read 1 _bi_read_floor)
      list(GET _bi_read 5 _bi_read_private)
      list(GET _bi_read 6 _bi_read_shown)
      if(_bi_floors AND _bi_read_tree STREQUAL _bi_own_tree AND _bi_read_floor GREATER _bi_own_floor)
        list(GET _bi_own 3 _bi_table)
        list(APPEND _bi_faults
             "${object} (${_bi_own_shown}): reads ${_bi_read_shown}, of a higher floor (${_bi_read_floor} above ${_bi_own_floor}, ${_bi_table})")
      endif()
      if(_bi_read_private)
        list(APPEND _bi_faults "${object} (${_bi_own_shown}): reads ${_bi_read_shown}, a private header of ${_bi_read_folder}")
      endif()
    endforeach()
  endif()
endmacro()

function(tools_built_include_faults tree build out)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "NINJA;SCRATCH" "")
  if(NOT arg_NINJA)
    set(arg_NINJA ninja)
  endif()
  if(NOT arg_SCRATCH)
    set(arg_SCRATCH ${build}/CMakeFiles/tools_built_includes.txt)
  endif()
  if(NOT EXISTS ${build}/build.ninja)
    message(FATAL_ERROR "${build}: no build.ninja: the include check reads ninja's dependency log "
                        "(configure the build with -G Ninja)")
  endif()
  execute_process(COMMAND ${arg_NINJA} -C ${build} -t deps
                  OUTPUT_FILE ${arg_SCRATCH} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${build}: ninja -t deps failed: ${err}")
  endif()
  file(REAL_PATH ${tree} _bi_tree)
  file(REAL_PATH ${build} _bi_build)
  # Only the record lines and the files of the tree and the build folder: the
  # system's headers are most of the record.
  set(roots "")
  foreach(root IN ITEMS ${tree} ${_bi_tree} ${build} ${_bi_build})
    _tools_regex_quote("${root}" quoted)
    list(APPEND roots "${quoted}")
  endforeach()
  list(REMOVE_DUPLICATES roots)
  list(JOIN roots "|" roots)
  file(STRINGS ${arg_SCRATCH} lines REGEX "^([^ ]|    [^/]|    (${roots})/)")
  file(REMOVE ${arg_SCRATCH})
  set(_bi_faults "")
  set(object "")
  set(files "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^    (.+)$")
      if(object)
        _tools_built_map("${CMAKE_MATCH_1}" mapped)
        if(mapped)
          list(APPEND files "${mapped}")
        endif()
      endif()
    else()
      _tools_built_record("${object}" files)
      set(object "")
      set(files "")
      if(line MATCHES "^(.+): #deps [0-9]+, deps mtime [0-9]+ \\(VALID\\)$")
        set(object "${CMAKE_MATCH_1}")
      endif()
    endif()
  endforeach()
  _tools_built_record("${object}" files)
  list(REMOVE_DUPLICATES _bi_faults)
  set(${out} "${_bi_faults}" PARENT_SCOPE)
endfunction()
