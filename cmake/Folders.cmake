# The folder list of the tree.
#
#   tools_check_folders(FOLDERS <folder...> [OVERRIDE <folder=path;...>]
#                       BUILD <var> SOURCES <var>)
#       Stops the configure (FATAL_ERROR) when a folder of FOLDERS has no
#       CMakeLists.txt. Otherwise sets BUILD to the folders to add, in order,
#       and SOURCES to the source folder of each. OVERRIDE builds a listed
#       folder from another path (tests of the build). The caller adds them: a
#       folder added from inside a function would see the function's scope.

function(tools_check_folders)
  cmake_parse_arguments(F "" "BUILD;SOURCES" "FOLDERS;OVERRIDE" ${ARGN})
  set(problems "")
  set(sources "")
  foreach(folder IN LISTS F_FOLDERS)
    set(source ${CMAKE_SOURCE_DIR}/${folder})
    foreach(entry IN LISTS F_OVERRIDE)
      if(entry MATCHES "^${folder}=(.+)$")
        set(source ${CMAKE_MATCH_1})
      endif()
    endforeach()
    if(NOT EXISTS ${source}/CMakeLists.txt)
      string(APPEND problems "\n  ${folder}: listed, but ${source}/CMakeLists.txt is missing")
    endif()
    list(APPEND sources ${source})
  endforeach()
  if(problems)
    message(FATAL_ERROR "The folder list of the tree does not match the tree:${problems}\n"
                        "Every listed folder is built (see docs/building.md).")
  endif()
  set(${F_BUILD} ${F_FOLDERS} PARENT_SCOPE)
  set(${F_SOURCES} ${sources} PARENT_SCOPE)
endfunction()
