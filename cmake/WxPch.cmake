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
    target_precompile_headers(${target} REUSE_FROM ${P_FROM})
  else()
    target_precompile_headers(${target} PRIVATE ${TOOLS_WX_PCH})
  endif()
endfunction()
