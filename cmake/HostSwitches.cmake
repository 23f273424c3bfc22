# The converters choose their platform by a row of the platform table
# (dux/hosts), never by a switch of their own on the host type.
#
#   tools_host_switch_faults(<tree> <out-var>)
#       Sets <out-var> to one line per file of <tree>/dux outside dux/hosts
#       that switches on the host type, empty when there is none: a case
#       label of a host type (HostType::...) or of a convert type
#       (CONVERT_TYPE_...) anywhere. The sources of the programs and the job
#       (dux/app, dux/wizard, dux/console; their tests aside) switch on the
#       host type in more guises: a case label of a record's platform type
#       (ESXI, HYPER_V, ... alone or qualified by VMConverter::), of an
#       enumeration of hosts of a file's own (Host::..., KindChoice::ESXi,
#       ...) or of a whole-VM run (WholeVmRun::..., one per target host), and
#       a switch on a kind (its subject names a kind) whose labels are
#       numbers. A switch over an image format, a disk's provisioning or a
#       page stays.

set(TOOLS_HOST_SWITCH_LABELS "case[ \t]+(HostType::|CONVERT_TYPE_)[A-Za-z_]+")
set(TOOLS_HOST_SWITCH_PROGRAM_FOLDERS dux/app/ dux/wizard/ dux/flows/ dux/console/)
set(TOOLS_HOST_SWITCH_PROGRAM_LABELS
  "case[ \t]+WholeVmRun::[A-Za-z_]+"
  "case[ \t]+(VMConverter::)?(ESXI|HYPER_V|AZURE|AWS|KVM|VBOX|PROXMOX)[ \t]*:"
  "case[ \t]+([A-Za-z_]+::)?[A-Za-z]*Host::[A-Za-z_]+"
  "case[ \t]+KindChoice::(ESXi|HyperV|Azure|AWS|OVirt|VBox|Proxmox)"
  "switch[ \t]*\\([^()]*[Kk]ind[ \t]*\\)[ \t\r\n]*{[ \t\r\n]*case[ \t]+[0-9]+")

function(tools_host_switch_faults tree out)
  set(faults "")
  file(GLOB_RECURSE files RELATIVE ${tree} ${tree}/dux/*.cpp ${tree}/dux/*.h)
  list(SORT files)
  foreach(path IN LISTS files)
    string(FIND "${path}" "dux/hosts/" at)
    if(at EQUAL 0)
      continue()
    endif()
    file(READ ${tree}/${path} text)
    set(patterns ${TOOLS_HOST_SWITCH_LABELS})
    foreach(folder IN LISTS TOOLS_HOST_SWITCH_PROGRAM_FOLDERS)
      string(FIND "${path}" "${folder}" at)
      if(at EQUAL 0 AND NOT path MATCHES "/tests/")
        list(APPEND patterns ${TOOLS_HOST_SWITCH_PROGRAM_LABELS})
      endif()
    endforeach()
    set(labels "")
    foreach(label IN LISTS patterns)
      string(REGEX MATCHALL "${label}" found "${text}")
      list(APPEND labels ${found})
    endforeach()
    if(labels)
      list(GET labels 0 first)
      string(REGEX REPLACE "[\r\n]+[ \t]*" " " first "${first}")
      list(LENGTH labels count)
      list(APPEND faults "${path}: switches on the host type (${count} case labels, the first \"${first}\")")
    endif()
  endforeach()
  set(${out} "${faults}" PARENT_SCOPE)
endfunction()
