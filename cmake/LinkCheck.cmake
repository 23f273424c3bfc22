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

function(tools_check_link_names)
  cmake_parse_arguments(C "" "" "SYSTEM_LIBRARIES" ${ARGN})
  set(allowed ${TOOLS_SYSTEM_LIBRARIES} ${C_SYSTEM_LIBRARIES} ${CMAKE_DL_LIBS})
  _tools_collect_targets(${CMAKE_SOURCE_DIR} targets imported)
  set(problems "")
  foreach(target IN LISTS targets)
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
    foreach(name IN LISTS names)
      if(name MATCHES "^\\$<LINK_ONLY:([^$<>]+)>$")
        set(name ${CMAKE_MATCH_1})
      endif()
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
