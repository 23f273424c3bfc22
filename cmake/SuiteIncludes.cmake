# The floors of the suite (suite/).
#
#   tools_suite_include_faults(<tree> <out-var>)
#       Sets <out-var> to one line per fault found in <tree>/suite, empty when
#       there is none (cmake/LayerIncludes.cmake):
#       - a suite header included by a bare or relative name ("x.h",
#         "../images/x.xpm", <x.h>) in place of its path from the repository
#         root ("suite/kit/x.h");
#       - a suite folder that has no floor in the table below.
#
# The floors, lowest first. A folder's targets and tests share its floor; an
# object reads the headers, and a target links the targets, of its own floor
# and those below (cmake/BuiltIncludes.cmake, cmake/LinkCheck.cmake).
set(TOOLS_SUITE_FLOORS
  "suite/kit=0"
  "suite/views=1" "suite/signals/editor=1"
  "suite/forms=2" "suite/signals/layouter=2"
  "suite/trace=3" "suite/signals/dashboard=3"
  "suite/shell=4"
  "suite/app=5")

include(${CMAKE_CURRENT_LIST_DIR}/LayerIncludes.cmake)
tools_floor_table(suite TOOLS_SUITE_FLOORS cmake/SuiteIncludes.cmake)

function(tools_suite_include_faults tree out)
  tools_layer_include_faults(${tree} suite faults ROOT_NAMES)
  set(${out} "${faults}" PARENT_SCOPE)
endfunction()
