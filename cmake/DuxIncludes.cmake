# The includes of the converters (dux/) follow their layers.
#
#   tools_dux_include_faults(<tree> <out-var>)
#       Sets <out-var> to one line per fault found in <tree>/dux, empty when
#       there is none (the faults of cmake/LayerIncludes.cmake): a dux header
#       included by a bare or relative name, a file of a lower layer that
#       includes one of a higher layer, a dux folder without a layer. Tests
#       and benchmarks stand above every layer.
#
# The layers, lowest first. A folder's targets share its layer; a file may
# include its own layer and those below.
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

function(tools_dux_include_faults tree out)
  tools_layer_include_faults(${tree} dux TOOLS_DUX_FLOORS cmake/DuxIncludes.cmake faults TESTS_ON_TOP)
  set(${out} "${faults}" PARENT_SCOPE)
endfunction()
