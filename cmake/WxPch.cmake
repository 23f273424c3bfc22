# The precompiled toolkit header of the windowed code.
#
#   tools_wx_pch(<target> [FROM <other>])
#       Compiles <target> with cmake/wx_pch.h precompiled. With FROM it uses
#       the header that <other> precompiled: only where both have the same
#       compile flags and definitions (a library's -fPIC against a program's
#       -fPIE, or other toolkit definitions, make the compiler refuse it).

set(TOOLS_WX_PCH ${CMAKE_SOURCE_DIR}/cmake/wx_pch.h)

function(tools_wx_pch target)
  cmake_parse_arguments(P "" "FROM" "" ${ARGN})
  if(P_FROM)
    # Set once the whole tree is configured: <other> may be defined in a
    # folder added later.
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL set_property TARGET [[${target}]] PROPERTY PRECOMPILE_HEADERS_REUSE_FROM [[${P_FROM}]])")
  else()
    target_precompile_headers(${target} PRIVATE ${TOOLS_WX_PCH})
  endif()
endfunction()
