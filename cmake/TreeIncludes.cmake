# The includes of every folder of the tree are written inside their folder.
#
#   tools_tree_include_faults(<tree> <out-var>)
#       Sets <out-var> to one line per relative include of the C and C++ files
#       of <tree> (its build folders and the fixtures of tests/build_checks
#       left out) that climbs out of the includer's own folder
#       ("../../shell/tests/x.h"), empty when there is none: another folder's
#       header is named as its folder offers it, never by the path between the
#       two folders.
#       A file's folder is its path up to the first src, include, tests,
#       bench, testing or source part (dux/formats for
#       dux/formats/tests/x_test.cpp).
#       Which headers a unit reaches is the compiler's record's to tell, however
#       an include is spelt: no object reads another folder's private header
#       (cmake/BuiltIncludes.cmake).

include(${CMAKE_CURRENT_LIST_DIR}/IncludeLines.cmake)

function(_tools_include_owner path out)
  string(REGEX REPLACE "/(src|include|tests|bench|testing|source)/.*$" "" owner "${path}")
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
      foreach(pattern IN ITEMS h hpp hxx inl inc c cc cpp)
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
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES faults)
  set(${out} "${faults}" PARENT_SCOPE)
endfunction()
