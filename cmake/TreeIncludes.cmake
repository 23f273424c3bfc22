# The includes of every folder of the tree reach another folder only through
# what it offers.
#
#   tools_tree_include_faults(<tree> <out-var> [COMMANDS <compile_commands.json>])
#       Sets <out-var> to one line per fault found in the C and C++ files of
#       <tree> (its build folders and the fixtures of tests/build_checks left
#       out), empty when there is none:
#       - a private header of another folder: one under the src/ of a folder
#         that keeps its public headers in include/ ("platform/win32/src/x.hpp"),
#         named from the repository root;
#       - a relative include that climbs out of the includer's own folder
#         ("../../shell/tests/x.h");
#       - with COMMANDS (the build's compile database), an include that lands,
#         where the compiler finds it, on another folder's private header
#         however it is spelt: a bare name through a too-wide include path of
#         another target ("VmdkFormat.h"), a relative one through an include
#         folder ("../src/x.h"). Each include is looked up as the compiler
#         does: a quoted one in the includer's folder first, then along the
#         unit's -iquote, -I and -isystem folders; an angled one along -I and
#         -isystem, for each target that compiles the unit. A file the
#         database does not compile (a header) is looked up with the folders
#         of a unit of its own folder, the nearest one.
#         The landing is private when it lies in another folder that has an
#         include/, outside its include/ folders, its test kits (tests/,
#         testing/) and its contract/ (in its src/, source/, ...), and was
#         reached through a folder of the source tree (an include folder of the
#         build tree, cmake/FolderHeaders.cmake, offers what it holds).
#       A file's folder is its path up to the first src, include, tests,
#       bench, testing, source or contract part (dux/formats for
#       dux/formats/tests/x_test.cpp). The trees drawn in floors have checks of
#       their own besides (SuiteIncludes, DuxIncludes, TruckIncludes).

include(${CMAKE_CURRENT_LIST_DIR}/IncludeLines.cmake)

function(_tools_include_owner path out)
  string(REGEX REPLACE "/(src|include|tests|bench|testing|source|contract)/.*$" "" owner "${path}")
  if(owner STREQUAL path)
    get_filename_component(owner "${path}" DIRECTORY)
  endif()
  set(${out} "${owner}" PARENT_SCOPE)
endfunction()

# Reads the compile database that CMake writes (one "directory", "command" and
# "file" line per entry) for the units of <tree>: each distinct list of search
# folders ("<kind>|<folder>" items, kind q for -iquote, i for -I and -isystem,
# in the compiler's order) is _ti_set_<id>; _ti_unit_<file> names the sets of
# a unit's entries (one per target that compiles it) and _ti_under_<folder>
# the set of the first unit under each folder of the tree.
macro(_tools_read_compile_commands tree commands)
  file(STRINGS ${commands} _ti_lines REGEX "^[ \t]*\"(directory|command|file)\"[ \t]*:")
  set(_ti_dir "")
  set(_ti_cmd "")
  foreach(_ti_line IN LISTS _ti_lines)
    if(_ti_line MATCHES "^[ \t]*\"directory\"[ \t]*:[ \t]*\"(.*)\",?$")
      set(_ti_dir "${CMAKE_MATCH_1}")
    elseif(_ti_line MATCHES "^[ \t]*\"command\"[ \t]*:[ \t]*\"(.*)\",?$")
      set(_ti_cmd "${CMAKE_MATCH_1}")
    elseif(_ti_line MATCHES "^[ \t]*\"file\"[ \t]*:[ \t]*\"(.*)\",?$")
      set(_ti_file "${CMAKE_MATCH_1}")
      if(NOT IS_ABSOLUTE "${_ti_file}")
        set(_ti_file "${_ti_dir}/${_ti_file}")
      endif()
      file(RELATIVE_PATH _ti_rel ${tree} "${_ti_file}")
      if(NOT _ti_rel MATCHES "^(\\.\\./|build[^/]*/)")
        # The tree's paths hold no blanks: a blank ends an argument.
        string(REGEX MATCHALL "(^|[ \t])-(I|iquote|isystem)[ \t]*[^ \t]+" _ti_args "${_ti_cmd}")
        set(_ti_quote "")
        set(_ti_plain "")
        set(_ti_system "")
        foreach(_ti_arg IN LISTS _ti_args)
          string(REGEX MATCH "-(I|iquote|isystem)[ \t]*(.+)$" _ti_arg "${_ti_arg}")
          set(_ti_path "${CMAKE_MATCH_2}")
          if(NOT IS_ABSOLUTE "${_ti_path}")
            set(_ti_path "${_ti_dir}/${_ti_path}")
          endif()
          if(CMAKE_MATCH_1 STREQUAL "iquote")
            list(APPEND _ti_quote "q|${_ti_path}")
          elseif(CMAKE_MATCH_1 STREQUAL "I")
            list(APPEND _ti_plain "i|${_ti_path}")
          else()
            list(APPEND _ti_system "i|${_ti_path}")
          endif()
        endforeach()
        set(_ti_folders ${_ti_quote} ${_ti_plain} ${_ti_system})
        string(MD5 _ti_id "${_ti_folders}")
        set(_ti_set_${_ti_id} ${_ti_folders})
        list(APPEND _ti_unit_${_ti_rel} ${_ti_id})
        list(REMOVE_DUPLICATES _ti_unit_${_ti_rel})
        get_filename_component(_ti_up "${_ti_rel}" DIRECTORY)
        while(_ti_up AND NOT DEFINED _ti_under_${_ti_up})
          set(_ti_under_${_ti_up} ${_ti_id})
          get_filename_component(_ti_up "${_ti_up}" DIRECTORY)
        endwhile()
      endif()
    endif()
  endforeach()
endmacro()

# Sets <out> to the ids of the search folders of <file>: its own entries', or
# those of the nearest unit of its folder ("-", none, when it has none).
macro(_tools_search_folders file out)
  set(${out} "-")
  if(DEFINED _ti_unit_${file})
    set(${out} ${_ti_unit_${file}})
  else()
    _tools_include_owner("${file}" _ti_owner)
    get_filename_component(_ti_up "${file}" DIRECTORY)
    string(FIND "${_ti_up}/" "${_ti_owner}/" _ti_at)
    while(_ti_up AND _ti_at EQUAL 0)
      if(DEFINED _ti_under_${_ti_up})
        set(${out} ${_ti_under_${_ti_up}})
        break()
      endif()
      get_filename_component(_ti_up "${_ti_up}" DIRECTORY)
      string(FIND "${_ti_up}/" "${_ti_owner}/" _ti_at)
    endwhile()
  endif()
endmacro()

function(tools_tree_include_faults tree out)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "COMMANDS" "")
  cmake_policy(SET CMP0009 NEW) # links are not followed
  cmake_policy(SET CMP0057 NEW) # IN_LIST
  set(files "")
  file(GLOB tops RELATIVE ${tree} ${tree}/*)
  list(FILTER tops EXCLUDE REGEX "^(build.*|\\..*)$")
  foreach(top IN LISTS tops)
    if(IS_DIRECTORY ${tree}/${top} AND NOT IS_SYMLINK ${tree}/${top})
      foreach(pattern IN ITEMS h hpp hxx inl c cc cpp)
        file(GLOB_RECURSE found RELATIVE ${tree} ${tree}/${top}/*.${pattern})
        list(APPEND files ${found})
      endforeach()
    endif()
  endforeach()
  list(FILTER files EXCLUDE REGEX "^tests/build_checks/")
  file(REAL_PATH ${tree} real_tree)
  set(generated "^(\\.\\./|build[^/]*/)") # the build folders of the tree, or outside it
  if(arg_COMMANDS)
    _tools_read_compile_commands(${tree} ${arg_COMMANDS})
    get_filename_component(built "${arg_COMMANDS}" DIRECTORY)
    file(REAL_PATH "${built}" built)
    file(RELATIVE_PATH built ${real_tree} "${built}")
    string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" built "${built}")
    set(generated "^(\\.\\./|build[^/]*/|${built}/)")
  endif()
  # Only a name that some file of the tree bears can land in it.
  foreach(file IN LISTS files)
    get_filename_component(name "${file}" NAME)
    set("_ti_name_${name}" TRUE)
  endforeach()
  set(faults "")
  foreach(file IN LISTS files)
    _tools_include_owner("${file}" own)
    get_filename_component(here "${file}" DIRECTORY)
    tools_file_includes(${tree}/${file} includes ANGLED angled_names)
    set(searched FALSE)
    foreach(included IN LISTS includes)
      # The spelling: a root path into another folder's src/, a relative climb.
      if(included MATCHES "^\\.\\.?/")
        get_filename_component(reached "${tree}/${here}/${included}" ABSOLUTE)
        file(RELATIVE_PATH reached ${tree} ${reached})
        string(FIND "${reached}/" "${own}/" at)
        if(NOT at EQUAL 0)
          list(APPEND faults "${file}: includes ${included}, outside its folder ${own}, by a relative path")
        endif()
      elseif(included MATCHES "^(.+)/src/" AND EXISTS ${tree}/${included})
        set(folder ${CMAKE_MATCH_1})
        if(IS_DIRECTORY ${tree}/${folder}/include AND NOT own STREQUAL folder)
          list(APPEND faults "${file}: includes ${included}, a private header of ${folder}")
        endif()
      endif()
      # The landing, where the compiler finds the file.
      get_filename_component(name "${included}" NAME)
      if(NOT DEFINED "_ti_name_${name}")
        continue()
      endif()
      if(NOT searched)
        _tools_search_folders("${file}" sets)
        set(searched TRUE)
      endif()
      if(included IN_LIST angled_names)
        set(kind a)
      else()
        set(kind q)
      endif()
      foreach(set IN LISTS sets)
        if(kind STREQUAL "q" AND EXISTS "${tree}/${here}/${included}"
           AND NOT IS_DIRECTORY "${tree}/${here}/${included}")
          set(landed "${tree}/${here}/${included}")
          set(via "${here}")
        else()
          set(key "_ti_hit_${set}_${kind}_${included}")
          if(NOT DEFINED "${key}")
            set(hit "")
            foreach(item IN LISTS _ti_set_${set})
              string(SUBSTRING "${item}" 2 -1 dir)
              if(kind STREQUAL "a" AND item MATCHES "^q")
                continue()
              endif()
              if(EXISTS "${dir}/${included}" AND NOT IS_DIRECTORY "${dir}/${included}")
                file(REAL_PATH "${dir}/${included}" hit)
                file(REAL_PATH "${dir}" dir)
                file(RELATIVE_PATH hit ${real_tree} ${hit})
                file(RELATIVE_PATH dir ${real_tree} ${dir})
                set(hit "${hit}|${dir}")
                break()
              endif()
            endforeach()
            set("${key}" "${hit}")
          endif()
          if(NOT ${key} MATCHES "^(.*)[|](.*)$")
            continue() # not found in the tree's folders: a system header
          endif()
          set(landed "${CMAKE_MATCH_1}")
          set(via "${CMAKE_MATCH_2}")
        endif()
        if(IS_ABSOLUTE "${landed}")
          file(REAL_PATH "${landed}" landed)
          file(RELATIVE_PATH landed ${real_tree} ${landed})
        endif()
        if(landed MATCHES "${generated}" OR via MATCHES "${generated}")
          continue() # a system header, or one offered by a generated include folder
        endif()
        _tools_include_owner("${landed}" owner)
        if(owner STREQUAL own)
          continue()
        endif()
        if(landed STREQUAL included)
          set(spelt "${file}: includes ${included}")
        else()
          set(spelt "${file}: includes ${included}, which lands on ${landed}")
        endif()
        # Private: what a folder with an include/ holds outside its include/
        # folders, its test kits (tests/, testing/) and its contract/.
        string(LENGTH "${owner}/" length)
        string(SUBSTRING "${landed}" ${length} -1 inside)
        if(IS_DIRECTORY ${tree}/${owner}/include AND NOT inside MATCHES "^((.*/)?include|tests|testing|contract)/")
          list(APPEND faults "${spelt}, a private header of ${owner}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES faults)
  set(${out} "${faults}" PARENT_SCOPE)
endfunction()
