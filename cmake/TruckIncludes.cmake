# The floors of the service program (truck/).
#
#   tools_truck_include_faults(<tree> <out-var>)
#       Sets <out-var> to one line per truck folder without a floor in the
#       table below, empty when there is none (cmake/LayerIncludes.cmake). A
#       truck header is reached through its folder's include/; one elsewhere
#       in the folder is the folder's own (cmake/BuiltIncludes.cmake). A
#       relative include out of a folder is a fault of every folder
#       (cmake/TreeIncludes.cmake).
#
# The floors, lowest first: tables <- link <- ui <- the dialog groups <- shell.
# An object reads the headers, and a target links the targets, of its own
# floor and those below (cmake/BuiltIncludes.cmake, cmake/LinkCheck.cmake);
# the files of a tests/ folder stand above every floor.
set(TOOLS_TRUCK_FLOORS
  "truck/tables=0"
  "truck/link=1"
  "truck/ui=2"
  "truck/pallet=3" "truck/modules=3" "truck/brand=3" "truck/camera=3"
  "truck/shell=4")

include(${CMAKE_CURRENT_LIST_DIR}/LayerIncludes.cmake)
tools_floor_table(truck TOOLS_TRUCK_FLOORS cmake/TruckIncludes.cmake TESTS_ON_TOP)

function(tools_truck_include_faults tree out)
  tools_layer_include_faults(${tree} truck faults)
  set(${out} "${faults}" PARENT_SCOPE)
endfunction()
