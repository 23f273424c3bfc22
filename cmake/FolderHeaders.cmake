# The headers of the trees whose code includes them by their path from the
# repository root ("dux/formats/RawImageFile.h", "suite/kit/Panel.h").
#
#   tools_export_folder_headers(<tree>...)
#       Gives every target of the trees an include folder of the build tree
#       that holds the target's own source folder and nothing else (a link to
#       it, under its path from the root), public for a library, private for a
#       program. A unit reaches its own folder's headers that way and another
#       folder's only through that folder's targets, linked: no target exports
#       the repository root, so a header of a folder that the target does not
#       link, or a private one of another tree (platform/win32/src/...), is
#       not found. Call it at the end of the top level.

include(${CMAKE_CURRENT_LIST_DIR}/LinkCheck.cmake)

function(tools_export_folder_headers)
  _tools_collect_targets(${CMAKE_SOURCE_DIR} targets imported)
  foreach(target IN LISTS targets)
    get_target_property(dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${dir})
    set(ours FALSE)
    foreach(tree IN LISTS ARGN)
      if(folder MATCHES "^${tree}(/|$)")
        set(ours TRUE)
      endif()
    endforeach()
    get_target_property(type ${target} TYPE)
    if(NOT ours OR type STREQUAL "UTILITY")
      continue()
    endif()
    set(root ${CMAKE_BINARY_DIR}/folder_headers/${folder})
    if(NOT IS_SYMLINK ${root}/${folder})
      get_filename_component(parent ${root}/${folder} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    endif()
    if(type STREQUAL "INTERFACE_LIBRARY")
      set(scope INTERFACE)
    elseif(type STREQUAL "EXECUTABLE")
      set(scope PRIVATE)
    else()
      set(scope PUBLIC)
    endif()
    target_include_directories(${target} ${scope} ${root})
  endforeach()
endfunction()
