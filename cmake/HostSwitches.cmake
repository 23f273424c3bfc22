# The converters choose their platform by a row of the platform table
# (dux/hosts), never by a switch of their own on the host type.
#
#   tools_host_switch_faults(<tree> <out-var>)
#       Sets <out-var> to one line per file of <tree>/dux that switches on
#       the host type, empty when there is none. What the compiler refuses
#       is not counted here: outside dux/hosts neither an end nor a row names
#       its platform, and a whole-VM run is neither switched on nor compared
#       (dux_hosts_platform_compare_test, dux_hosts_host_compare_test,
#       dux_hosts_whole_vm_switch_test, dux_hosts_whole_vm_compare_test); the
#       units of the programs, the job and its flows compare no records type
#       (dux_hosts_records_compare_test). Those sources (dux/app, dux/job,
#       dux/flows, dux/console; their tests aside) may still switch on the
#       host type in guises the compiler takes: a case label of a record's
#       platform type (ESXI, HYPER_V, ... alone or qualified by
#       VMConverter::), of an enumeration of hosts of a file's own
#       (Host::...), and a switch on a kind (its subject names a kind) whose
#       labels are numbers. A switch over an image format, a disk's
#       provisioning or a page stays.
#       The same sources ask the row instead of comparing: an == or != of a
#       file's own enumeration of hosts is one more line per file ("compares
#       the host type"). A comparison of what a row answers (its
#       ConsoleTarget, ConsoleSource) stays.

set(TOOLS_HOST_SWITCH_PROGRAM_FOLDERS dux/app/ dux/job/ dux/flows/ dux/console/)
set(TOOLS_HOST_SWITCH_PROGRAM_LABELS
  "case[ \t]+(VMConverter::)?(ESXI|HYPER_V|AZURE|AWS|KVM|VBOX|PROXMOX)[ \t]*:"
  "case[ \t]+([A-Za-z_]+::)?[A-Za-z]*Host::[A-Za-z_]+"
  "switch[ \t]*\\([^()]*[Kk]ind[ \t]*\\)[ \t\r\n]*{[ \t\r\n]*case[ \t]+[0-9]+")
# A file's own hosts in the guise of the case labels above, followed by a
# character that ends the name; a comparison has one on either side.
set(TOOLS_HOST_SWITCH_PLATFORM_NAMES
  "([A-Za-z_]+::)?[A-Za-z]*Host::[A-Za-z_]+[^A-Za-z0-9_]")
set(TOOLS_HOST_SWITCH_COMPARISONS "")
foreach(name IN LISTS TOOLS_HOST_SWITCH_PLATFORM_NAMES)
  list(APPEND TOOLS_HOST_SWITCH_COMPARISONS "[=!]=[ \t]*${name}")
  # The name before the operator: not the end of a longer name or a member.
  string(REGEX REPLACE "\\[\\^A-Za-z0-9_\\]$" "" bare "${name}")
  list(APPEND TOOLS_HOST_SWITCH_COMPARISONS "[^A-Za-z0-9_:.>]${bare}[ \t]*[=!]=")
endforeach()

# The matches in text of the patterns after prefix: <prefix>_count, and
# <prefix>_first, the first pattern's first match.
function(tools_host_switch_find text prefix)
  # A match may end in a ";" (the character after a name): kept in the
  # text, it would split the list of matches.
  string(REPLACE ";" "," flat "${text}")
  set(matches "")
  foreach(pattern IN LISTS ARGN)
    string(REGEX MATCHALL "${pattern}" found "${flat}")
    list(APPEND matches ${found})
  endforeach()
  list(LENGTH matches count)
  set(first "")
  if(count)
    list(GET matches 0 first)
  endif()
  set(${prefix}_count ${count} PARENT_SCOPE)
  set(${prefix}_first "${first}" PARENT_SCOPE)
endfunction()

function(tools_host_switch_faults tree out)
  set(faults "")
  file(GLOB_RECURSE files RELATIVE ${tree} ${tree}/dux/*.cpp ${tree}/dux/*.h)
  list(SORT files)
  foreach(path IN LISTS files)
    set(patterns "")
    set(comparisons "")
    foreach(folder IN LISTS TOOLS_HOST_SWITCH_PROGRAM_FOLDERS)
      string(FIND "${path}" "${folder}" at)
      if(at EQUAL 0 AND NOT path MATCHES "/tests/")
        list(APPEND patterns ${TOOLS_HOST_SWITCH_PROGRAM_LABELS})
        set(comparisons ${TOOLS_HOST_SWITCH_COMPARISONS})
      endif()
    endforeach()
    if(NOT patterns)
      continue()
    endif()
    file(READ ${tree}/${path} text)
    tools_host_switch_find("${text}" labels ${patterns})
    if(labels_count)
      string(REGEX REPLACE "[\r\n]+[ \t]*" " " first "${labels_first}")
      list(APPEND faults "${path}: switches on the host type (${labels_count} case labels, the first \"${first}\")")
    endif()
    tools_host_switch_find("${text}" compared ${comparisons})
    if(compared_count)
      string(REGEX REPLACE "^[^=!A-Za-z_]|[^A-Za-z0-9_=!]$" "" first "${compared_first}")
      string(STRIP "${first}" first)
      list(APPEND faults "${path}: compares the host type (${compared_count} comparisons, the first \"${first}\")")
    endif()
  endforeach()
  set(${out} "${faults}" PARENT_SCOPE)
endfunction()
