# The includes of the suite (suite/) follow its floors.
#
#   tools_suite_include_faults(<tree> <out-var>)
#       Sets <out-var> to one line per fault found in <tree>/suite, empty when
#       there is none:
#       - a suite header included by a bare or relative name ("x.h",
#         "../images/x.xpm", <x.h>) in place of its path from the repository
#         root ("suite/kit/x.h");
#       - a file of a lower floor that includes one of a higher floor;
#       - a suite folder that has no floor in the table below.
#
# The floors, lowest first. A folder's targets and tests share its floor; a
# file may include its own floor and those below.
set(TOOLS_SUITE_FLOORS
  "suite/kit=0"
  "suite/views=1" "suite/signals/editor=1"
  "suite/forms=2" "suite/signals/layouter=2"
  "suite/trace=3" "suite/signals/dashboard=3"
  "suite/shell=4"
  "suite/app=5")

# The floor of a path inside the tree (longest folder of the table that holds
# it), or -1.
function(tools_suite_floor path out)
  set(best -1)
  set(best_length 0)
  foreach(entry IN LISTS TOOLS_SUITE_FLOORS)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 folder)
    list(GET pair 1 floor)
    string(LENGTH "${folder}" length)
    string(FIND "${path}" "${folder}/" at)
    if(at EQUAL 0 AND length GREATER best_length)
      set(best ${floor})
      set(best_length ${length})
    endif()
  endforeach()
  set(${out} ${best} PARENT_SCOPE)
endfunction()

function(tools_suite_include_faults tree out)
  set(faults "")
  file(GLOB_RECURSE files RELATIVE ${tree} ${tree}/suite/*)
  # The names a bare include could mean: every suite file's name and its
  # trailing parts ("images/x.xpm").
  set(names "")
  foreach(file IN LISTS files)
    get_filename_component(name "${file}" NAME)
    list(APPEND names "${name}")
    string(REGEX MATCH "[^/]+/[^/]+$" tail "${file}")
    list(APPEND names "${tail}")
  endforeach()
  list(REMOVE_DUPLICATES names)
  foreach(file IN LISTS files)
    if(NOT file MATCHES "\\.(h|hpp|c|cc|cpp)$")
      continue()
    endif()
    tools_suite_floor("${file}" own)
    if(own EQUAL -1)
      get_filename_component(folder "${file}" DIRECTORY)
      list(APPEND faults "${folder}: a suite folder without a floor (cmake/SuiteIncludes.cmake)")
      continue()
    endif()
    file(STRINGS ${tree}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*$" "\\1" included "${line}")
      if(included MATCHES "^suite/")
        tools_suite_floor("${included}" floor)
        if(NOT EXISTS ${tree}/${included})
          list(APPEND faults "${file}: includes ${included}, which is not there")
        elseif(floor GREATER own)
          list(APPEND faults "${file}: includes ${included} of a higher floor (${floor} above ${own})")
        endif()
      elseif(included MATCHES "(^|/)\\.\\.?/")
        list(APPEND faults "${file}: includes ${included} by a relative path")
      else()
        list(FIND names "${included}" known)
        if(NOT known EQUAL -1)
          list(APPEND faults "${file}: includes ${included} by a bare name, not from the repository root")
        endif()
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES faults)
  set(${out} "${faults}" PARENT_SCOPE)
endfunction()
