# The includes of the service program (truck/) follow its floors.
#
#   tools_truck_include_faults(<tree> <out-var>)
#       Sets <out-var> to one line per fault found in <tree>/truck, empty when
#       there is none:
#       - a truck header ("truck/ui/ProgressDlg.h", "truck/Comm.h") that no
#         truck folder's include/ (nor truck/link/contract) holds;
#       - a file of a lower floor that includes a header of a higher floor;
#       - a truck folder without a floor in the table below.
#       The files of a tests/ folder stand above every floor. A relative
#       include out of a folder is a fault of every folder (TreeIncludes).
#
# The floors, lowest first: tables <- link <- ui <- the dialog groups <- shell.
set(TOOLS_TRUCK_FLOORS
  "truck/tables=0"
  "truck/link=1"
  "truck/ui=2"
  "truck/pallet=3" "truck/modules=3" "truck/brand=3" "truck/camera=3"
  "truck/shell=4")

include(${CMAKE_CURRENT_LIST_DIR}/LayerIncludes.cmake)

function(tools_truck_include_faults tree out)
  set(faults "")
  # Where a truck header is found: each folder's include/ (and the link's
  # contract/), each with the floor of its folder.
  set(roots "")
  foreach(entry IN LISTS TOOLS_TRUCK_FLOORS)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 folder)
    foreach(sub IN ITEMS include contract)
      if(IS_DIRECTORY ${tree}/${folder}/${sub})
        list(APPEND roots ${folder}/${sub})
      endif()
    endforeach()
  endforeach()
  file(GLOB_RECURSE files RELATIVE ${tree} ${tree}/truck/*)
  foreach(file IN LISTS files)
    if(NOT file MATCHES "\\.(h|hpp|c|cc|cpp)$")
      continue()
    endif()
    tools_layer_floor("${file}" "${TOOLS_TRUCK_FLOORS}" own)
    if(own EQUAL -1)
      get_filename_component(folder "${file}" DIRECTORY)
      list(APPEND faults "${folder}: a truck folder without a floor (cmake/TruckIncludes.cmake)")
      continue()
    endif()
    tools_file_includes(${tree}/${file} includes)
    foreach(included IN LISTS includes)
      if(included MATCHES "^truck/")
        set(floor -1)
        foreach(root IN LISTS roots)
          if(EXISTS ${tree}/${root}/${included})
            tools_layer_floor("${root}/x" "${TOOLS_TRUCK_FLOORS}" floor)
            break()
          endif()
        endforeach()
        if(floor EQUAL -1)
          list(APPEND faults "${file}: includes ${included}, which no truck folder's include/ holds")
        elseif(floor GREATER own AND NOT file MATCHES "/tests/")
          list(APPEND faults "${file}: includes ${included} of a higher floor (${floor} above ${own})")
        endif()
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES faults)
  set(${out} "${faults}" PARENT_SCOPE)
endfunction()
