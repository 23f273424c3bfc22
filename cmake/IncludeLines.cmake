# The one reader of a file's includes, for the include checks of the tree
# (TreeIncludes, LayerIncludes and the checks built on it).
#
#   tools_file_includes(<path> <out-var> [ANGLED <angled-var>])
#       Sets <out-var> to the names a C or C++ file includes, in its order:
#       what stands between the quotes or the angle brackets of each
#       #include line ("dux/texts/Logger.h", "../x.h", "wx/wx.h"); with
#       ANGLED, <angled-var> to those between angle brackets.

function(tools_file_includes path out)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "ANGLED" "")
  file(STRINGS ${path} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  set(names "")
  set(angled "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*$" "\\1" included "${line}")
    list(APPEND names "${included}")
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<")
      list(APPEND angled "${included}")
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
  if(arg_ANGLED)
    set(${arg_ANGLED} "${angled}" PARENT_SCOPE)
  endif()
endfunction()
