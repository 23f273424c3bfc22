# The floors of the converters (dux/).
#
#   tools_dux_include_faults(<tree> <out-var>)
#       Sets <out-var> to one line per fault found in <tree>/dux, empty when
#       there is none (cmake/LayerIncludes.cmake): a dux header included by a
#       bare or relative name, a dux folder without a floor.
#
# The floors, lowest first. A folder's targets share its floor; an object
# reads the headers, and a target links the targets, of its own floor and
# those below (cmake/BuiltIncludes.cmake, cmake/LinkCheck.cmake). Tests and
# benchmarks stand above every floor.
set(TOOLS_DUX_FLOORS
  "dux/texts=0"                         # phrases, resources, logger, text codecs
  "dux/formats=1"                       # image formats and the format table
  "dux/kit=2"                           # converter interface, records, kit
  "dux/platforms=3" "dux/azure=3"       # platform sessions
  "dux/converters=4"                    # converters over the sessions
  "dux/endpoints=5"                     # IDisk and its implementations
  "dux/job=6" "dux/dialogs=6"           # the conversion job, new-VM dialogs
  "dux/hosts=7"                         # the platform table
  "dux/flows=8"                         # the job's platform flows
  "dux/console=9" "dux/app=9")          # the programs

include(${CMAKE_CURRENT_LIST_DIR}/LayerIncludes.cmake)
tools_floor_table(dux TOOLS_DUX_FLOORS cmake/DuxIncludes.cmake TESTS_ON_TOP)

function(tools_dux_include_faults tree out)
  tools_layer_include_faults(${tree} dux faults ROOT_NAMES)
  set(${out} "${faults}" PARENT_SCOPE)
endfunction()
