# The folder list of the tree.
#
#   tools_check_folders(FOLDERS <folder...> NOT_YET <folder...> [OVERRIDE <folder=path;...>]
#                       BUILD <var> SOURCES <var>)
#       Stops the configure (FATAL_ERROR) when a folder of FOLDERS has no
#       CMakeLists.txt and is not on NOT_YET, when a NOT_YET folder has one (it
#       belongs on the list now), or when NOT_YET names a folder that FOLDERS
#       lacks. Otherwise sets BUILD to the folders to add, in order, and
#       SOURCES to the source folder of each. OVERRIDE builds a listed folder
#       from another path (tests of the build). The caller adds them: a
#       folder added from inside a function would see the function's scope.

function(tools_check_folders)
  cmake_parse_arguments(F "" "BUILD;SOURCES" "FOLDERS;NOT_YET;OVERRIDE" ${ARGN})
  set(problems "")
  foreach(folder IN LISTS F_NOT_YET)
    if(NOT folder IN_LIST F_FOLDERS)
      string(APPEND problems "\n  ${folder}: on the not-yet list but not on the folder list")
    endif()
  endforeach()
  foreach(folder IN LISTS F_FOLDERS)
    set(source ${CMAKE_SOURCE_DIR}/${folder})
    foreach(entry IN LISTS F_OVERRIDE)
      if(entry MATCHES "^${folder}=(.+)$")
        set(source ${CMAKE_MATCH_1})
      endif()
    endforeach()
    set(source_${folder} ${source})
    if(folder IN_LIST F_NOT_YET)
      if(EXISTS ${source}/CMakeLists.txt)
        string(APPEND problems "\n  ${folder}: has a CMakeLists.txt now; take it off the not-yet list")
      endif()
    elseif(NOT EXISTS ${source}/CMakeLists.txt)
      string(APPEND problems "\n  ${folder}: listed, but ${source}/CMakeLists.txt is missing")
    endif()
  endforeach()
  if(problems)
    message(FATAL_ERROR "The folder list of the tree does not match the tree:${problems}\n"
                        "Every listed folder is built unless it is on the not-yet list (see docs/building.md).")
  endif()
  set(build "")
  set(sources "")
  foreach(folder IN LISTS F_FOLDERS)
    if(NOT folder IN_LIST F_NOT_YET)
      list(APPEND build ${folder})
      list(APPEND sources ${source_${folder}})
    endif()
  endforeach()
  set(${F_BUILD} ${build} PARENT_SCOPE)
  set(${F_SOURCES} ${sources} PARENT_SCOPE)
endfunction()
