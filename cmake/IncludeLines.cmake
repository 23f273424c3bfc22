# The one reader of how a file's includes are written, for the checks of their
# spelling (TreeIncludes, LayerIncludes and the checks built on it).
#
#   tools_file_includes(<path> <out-var>)
#       Sets <out-var> to the names a C or C++ file includes, in its order:
#       what stands between the quotes or the angle brackets of each
#       #include line ("dux/texts/Logger.h", "../x.h", "wx/wx.h"). What a
#       unit reads, however its includes are written, is the compiler's
#       record's to tell (cmake/BuiltIncludes.cmake).

function(tools_file_includes path out)
  file(STRINGS ${path} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*$" "\\1" included "${line}")
    list(APPEND names "${included}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()
