# The converters choose their platform by a row of the platform table
# (dux/hosts), never by a switch of their own on the host type.
#
#   tools_host_switch_faults(<tree> <out-var>)
#       Sets <out-var> to one line per file of <tree>/dux outside dux/hosts
#       that has a case label of a host type (HostType::...) or of a convert
#       type (CONVERT_TYPE_...), empty when there is none.

function(tools_host_switch_faults tree out)
  set(faults "")
  file(GLOB_RECURSE files RELATIVE ${tree} ${tree}/dux/*.cpp ${tree}/dux/*.h)
  list(SORT files)
  foreach(path IN LISTS files)
    string(FIND "${path}" "dux/hosts/" at)
    if(at EQUAL 0)
      continue()
    endif()
    set(label "case[ \t]+(HostType::|CONVERT_TYPE_)[A-Za-z_]+")
    file(READ ${tree}/${path} text)
    string(REGEX MATCHALL "${label}" labels "${text}")
    if(labels)
      list(GET labels 0 first)
      list(LENGTH labels count)
      list(APPEND faults "${path}: switches on the host type (${count} case labels, the first \"${first}\")")
    endif()
  endforeach()
  set(${out} "${faults}" PARENT_SCOPE)
endfunction()
