# What each object read keeps the floors and the private parts of the folders
# (cmake/BuiltIncludes.cmake, run with cmake -P from the test
# built_includes_test, after the build):
#  - no object of the build of the tree (BINARY) read a file of a higher floor
#    of its tree or a private header of another folder;
#  - the small tree tests/build_checks/built_includes, configured and built
#    here, has one object per way around a check of the include lines (a
#    plain include up the floors, an include by a macro, over two lines, in a
#    .inc file, by #include_next, of a generated header, in a unity batch; a
#    private header named from the root, by a bare name through a too-wide
#    include path, climbing out of an include/, through a header, in a
#    source/ folder, through a folder of links in the build tree; a suite
#    test and a suite and a truck file up their floors), each with its fault,
#    and no fault of the files that read only what they may (its link edges
#    up the floors are build_checks_test's).
# Arguments: -DSOURCE=<tree> -DBINARY=<build folder> -DWORK=<scratch folder>
#            -DNINJA=<ninja program>
cmake_minimum_required(VERSION 3.25)
include(${SOURCE}/cmake/BuiltIncludes.cmake)
file(MAKE_DIRECTORY ${WORK})

tools_built_include_faults(${SOURCE} ${BINARY} faults NINJA ${NINJA} SCRATCH ${WORK}/tree_deps.txt)
if(faults)
  string(REPLACE ";" "\n" text "${faults}")
  message(FATAL_ERROR "built_includes_tree: the build's objects read what they may not:\n${text}")
endif()
message(STATUS "built_includes_tree: as expected")

set(fixture ${SOURCE}/tests/build_checks/built_includes)
set(build ${WORK}/fixture)

file(REMOVE_RECURSE ${build})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${fixture} -B ${build} -G Ninja -DCMAKE_MAKE_PROGRAM=${NINJA}
                        -DTOOLS_CMAKE_DIR=${SOURCE}/cmake
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the build of ${fixture} failed:\n${out}${err}")
endif()
tools_built_include_faults(${fixture} ${build} faults NINJA ${NINJA} SCRATCH ${WORK}/fixture_deps.txt)

# The fault of each object that reaches past the rules: its source, and what
# it read.
set(up "dux/job/Job.h, of a higher floor \\(6 above 2, cmake/DuxIncludes.cmake\\)")
set(secret "platform/vault/src/Secret.h, a private header of platform/vault")
set(cases
  "plain|dux/kit/Upward.cpp|${up}"
  "macro|dux/kit/ByMacro.cpp|${up}"
  "split|dux/kit/Split.cpp|${up}"
  "inc_file|dux/kit/Table.cpp|${up}"
  "include_next|dux/kit/Next.cpp|dux/job/overlay/dux/kit/Next.h, of a higher floor \\(6 above 2"
  "generated|dux/kit/Generated.cpp|dux/job/gen/dux/job/Ids.h \\(written by the build\\), of a higher floor \\(6 above 2"
  "unity_batch|dux/kit/Batch1.cpp|${up}"
  "private_root|sim/bus/src/Root.cpp|${secret}"
  "private_bare|sim/bus/src/Bare.cpp|${secret}"
  "private_climbing|sim/bus/src/Climbing.cpp|${secret}"
  "private_header|sim/bus/src/Header.cpp|${secret}"
  "private_source|sim/bus/src/Source.cpp|platform/vault/source/Old.h, a private header of platform/vault"
  "link_folder|sim/bus/src/Linked.cpp|${secret}"
  "suite_up|suite/kit/Text.cpp|suite/shell/Main.h, of a higher floor \\(4 above 0, cmake/SuiteIncludes.cmake\\)"
  "suite_test_up|suite/kit/tests/text_test.cpp|suite/shell/Main.h, of a higher floor \\(4 above 0"
  "truck_up|truck/link/src/Comm.cpp|truck/ui/include/truck/ui/Progress.h, of a higher floor \\(2 above 1, cmake/TruckIncludes.cmake\\)")
set(left ${faults})
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 source)
  list(GET case 2 expected)
  set(found "")
  foreach(fault IN LISTS left)
    if(fault MATCHES "^[^ ]+\\.o \\(${source}\\): reads ${expected}")
      set(found "${fault}")
    endif()
  endforeach()
  if(NOT found)
    string(REPLACE ";" "\n" text "${faults}")
    message(FATAL_ERROR "built_includes_${name}: no fault of ${source} reading ${expected}; the faults:\n${text}")
  endif()
  list(REMOVE_ITEM left "${found}")
  message(STATUS "built_includes_${name}: as expected")
endforeach()
# The files that read only what they may: the kit's own and its tests, the
# vault's own, what it offers, the job and the truck's tests.
if(left)
  string(REPLACE ";" "\n" text "${left}")
  message(FATAL_ERROR "built_includes_clean: faults of files that read only what they may:\n${text}")
endif()
message(STATUS "built_includes_clean: as expected")
file(REMOVE_RECURSE ${build})
