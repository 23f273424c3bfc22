# The includes of every folder of the tree reach another folder only through
# what it offers.
#
#   tools_tree_include_faults(<tree> <out-var>)
#       Sets <out-var> to one line per fault found in the C and C++ files of
#       <tree> (its build folders and the fixtures of tests/build_checks left
#       out), empty when there is none:
#       - a private header of another folder: one under the src/ of a folder
#         that keeps its public headers in include/ ("platform/win32/src/x.hpp"),
#         named from the repository root;
#       - a relative include that climbs out of the includer's own folder
#         ("../../shell/tests/x.h").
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

function(tools_tree_include_faults tree out)
  cmake_policy(SET CMP0009 NEW) # links are not followed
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
  set(faults "")
  foreach(file IN LISTS files)
    _tools_include_owner("${file}" own)
    get_filename_component(here "${file}" DIRECTORY)
    tools_file_includes(${tree}/${file} includes)
    foreach(included IN LISTS includes)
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
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES faults)
  set(${out} "${faults}" PARENT_SCOPE)
endfunction()
