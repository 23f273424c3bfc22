# The build stops loudly (run with cmake -P, from the test build_checks_test):
#  - a listed folder without its CMakeLists.txt stops the top-level configure;
#  - a misspelled target in a link list stops the configure; a right one,
#    an alias and a system library of the short list pass;
#  - a cycle in the link graph stops the configure, naming its targets,
#    also where its closing link is written in a generator expression;
#  - so does a link edge up the floors (cmake/LinkCheck.cmake), naming both
#    targets and their floors;
#  - the tree without its windowed programs configures;
#  - the suite's includes name suite headers from the repository root and
#    every suite folder has a floor (cmake/SuiteIncludes.cmake): the tree has
#    no fault, and each small tree of tests/build_checks/suite_includes shows
#    the fault it holds;
#  - the HTTP fakes of sim/ answer from their route tables alone
#    (cmake/SimRoutes.cmake), checked the same way.
#  - so do the converters' includes (cmake/DuxIncludes.cmake);
#  - no file of any folder climbs out of its folder by a relative path
#    (cmake/TreeIncludes.cmake);
#  - every folder of the service program has a floor (cmake/TruckIncludes.cmake).
#  What each object read, against the floors and the private headers of the
#  folders, is the test built_includes_test's (tests/built_includes.cmake).
#  - every library of a fuzz target's link closure carries the fuzzers'
#    coverage (cmake/FuzzCoverage.cmake), and the fuzz build needs the
#    windowed folders.
# Each case is one configure of its own, in a folder under WORK.
# Arguments: -DSOURCE=<tree> -DBINARY=<build folder> -DWORK=<scratch folder> -DGENERATOR=<generator>

function(configure name expect_ok expected_text)
  set(build ${WORK}/${name})
  file(REMOVE_RECURSE ${build})
  execute_process(COMMAND ${CMAKE_COMMAND} ${ARGN} -B ${build} -G ${GENERATOR}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(REMOVE_RECURSE ${build})
  if(expect_ok AND NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}: the configure failed:\n${out}${err}")
  elseif(NOT expect_ok AND rc EQUAL 0)
    message(FATAL_ERROR "${name}: the configure passed, it should have stopped")
  endif()
  if(expected_text AND NOT "${out}${err}" MATCHES "${expected_text}")
    message(FATAL_ERROR "${name}: the output lacks \"${expected_text}\":\n${out}${err}")
  endif()
  message(STATUS "${name}: as expected")
endfunction()

file(MAKE_DIRECTORY ${WORK}/empty)

# The first listed folder and the last: the check runs before any folder is
# added, so both stop the configure before the tree is read.
configure(first_folder_missing FALSE "platform/win32: listed, but .*CMakeLists.txt is missing"
          -S ${SOURCE} -DTOOLS_FOLDER_OVERRIDE=platform/win32=${WORK}/empty)
configure(last_folder_missing FALSE "dux/console: listed, but .*CMakeLists.txt is missing"
          -S ${SOURCE} -DTOOLS_FOLDER_OVERRIDE=dux/console=${WORK}/empty)

# The tree without its windowed programs (the fuzz and thread-sanitizer
# builds) configures: nothing left in it links a windowed library.
configure(without_windows TRUE "" -S ${SOURCE} -DTOOLS_GUI=OFF)

set(project ${SOURCE}/tests/build_checks/link_names)
configure(link_target_ok TRUE "" -S ${project} -DTOOLS_CMAKE_DIR=${SOURCE}/cmake -DLINK_AS=part)
configure(link_alias_ok TRUE "" -S ${project} -DTOOLS_CMAKE_DIR=${SOURCE}/cmake -DLINK_AS=part_alias)
configure(link_misspelled FALSE "consumer links \"prat\""
          -S ${project} -DTOOLS_CMAKE_DIR=${SOURCE}/cmake -DLINK_AS=prat)
configure(link_private_misspelled FALSE "holder links \"prat\""
          -S ${project} -DTOOLS_CMAKE_DIR=${SOURCE}/cmake -DLINK_AS=part -DHOLDER_LINKS=prat)

# A link cycle stops the configure and is named; the same graph without the
# closing edge, or with that edge allowed, passes.
set(project ${SOURCE}/tests/build_checks/link_cycles)
configure(link_no_cycle TRUE "" -S ${project} -DTOOLS_CMAKE_DIR=${SOURCE}/cmake)
configure(link_cycle FALSE "The link graph has a cycle: low -> top -> mid -> low"
          -S ${project} -DTOOLS_CMAKE_DIR=${SOURCE}/cmake -DCYCLE=back)
configure(link_cycle_allowed TRUE "" -S ${project} -DTOOLS_CMAKE_DIR=${SOURCE}/cmake -DCYCLE=back
          "-DALLOW=low->top")
# The same closing edge written inside a generator expression, each way.
foreach(way build_interface bool_on config)
  configure(link_cycle_${way} FALSE "The link graph has a cycle: low -> top -> mid -> low"
            -S ${project} -DTOOLS_CMAKE_DIR=${SOURCE}/cmake -DCYCLE=${way})
endforeach()

# A link edge up the floors stops the configure, naming both targets and their
# floors: from the converters' kit to their job, from a suite test (which
# shares its folder's floor) to a higher floor. The small tree
# (tests/build_checks/built_includes) configures without them, its dux test
# linking the job.
set(project ${SOURCE}/tests/build_checks/built_includes)
configure(link_floors_ok TRUE "" -S ${project} -DTOOLS_CMAKE_DIR=${SOURCE}/cmake)
foreach(edge IN ITEMS "dux=dux_kit \\(dux floor 2\\) links dux_job \\(dux floor 6\\)"
                      "suite_test=suite_kit_tests \\(suite floor 0\\) links suite_shell \\(suite floor 4\\)")
  string(REGEX MATCH "^([^=]+)=(.*)$" edge "${edge}")
  configure(link_up_floors_${CMAKE_MATCH_1} FALSE "${CMAKE_MATCH_2}"
            -S ${project} -DTOOLS_CMAKE_DIR=${SOURCE}/cmake -DLINK_UP=${CMAKE_MATCH_1})
endforeach()

# A fault check of cmake/: the tree itself must have no fault, and each small
# tree under tests/build_checks/<fixtures> shows the fault it holds (none for
# an empty expected text).
# The arguments after the named ones go to the check after its tree and out-var.
function(tree_has_no_faults label check)
  cmake_language(CALL ${check} ${SOURCE} faults ${ARGN})
  if(faults)
    string(REPLACE ";" "\n" text "${faults}")
    message(FATAL_ERROR "${label}: the tree has faults:\n${text}")
  endif()
  message(STATUS "${label}_tree: as expected")
endfunction()

function(fixture_faults label check fixtures name expected_text)
  cmake_language(CALL ${check} ${SOURCE}/tests/build_checks/${fixtures}/${name} faults ${ARGN})
  if(NOT expected_text AND faults)
    message(FATAL_ERROR "${label}_${name}: faults found where there are none: ${faults}")
  elseif(expected_text AND NOT "${faults}" MATCHES "${expected_text}")
    message(FATAL_ERROR "${label}_${name}: the faults lack \"${expected_text}\": ${faults}")
  endif()
  message(STATUS "${label}_${name}: as expected")
endfunction()

# The suite's includes: the tree itself, then one small tree per fault.
include(${SOURCE}/cmake/SuiteIncludes.cmake)
tree_has_no_faults(suite_includes tools_suite_include_faults)
function(suite_includes name expected_text)
  fixture_faults(suite_includes tools_suite_include_faults suite_includes ${name} "${expected_text}")
endfunction()
suite_includes(clean "")
suite_includes(bare "suite/shell/Main.cpp: includes Text.h by a bare name")
suite_includes(angle "suite/shell/Main.cpp: includes Text.h by a bare name")
suite_includes(relative "suite/shell/Main.cpp: includes ../kit/images/icon.xpm by a relative path")
suite_includes(unplaced "suite/extra: a suite folder without a floor")

# Every folder's relative includes (cmake/TreeIncludes.cmake): the tree
# itself, then a small tree with a climb out of its folder and one without.
include(${SOURCE}/cmake/TreeIncludes.cmake)
tree_has_no_faults(tree_includes tools_tree_include_faults)
function(tree_includes name expected_text)
  fixture_faults(tree_includes tools_tree_include_faults tree_includes ${name} "${expected_text}")
endfunction()
tree_includes(clean "")
tree_includes(relative
  "truck/pallet/tests/pallet_test.cpp: includes ../../shell/tests/package_tools.h, outside its folder truck/pallet")

# The service program's floors (cmake/TruckIncludes.cmake): the tree itself,
# then one small tree per fault.
include(${SOURCE}/cmake/TruckIncludes.cmake)
tree_has_no_faults(truck_includes tools_truck_include_faults)
function(truck_includes name expected_text)
  fixture_faults(truck_includes tools_truck_include_faults truck_includes ${name} "${expected_text}")
endfunction()
truck_includes(clean "")
truck_includes(unplaced "truck/extra: a truck folder without a floor")

# The HTTP fakes of sim/ answer from their route tables (cmake/SimRoutes.cmake):
# the tree has no fault, and each small tree of tests/build_checks/sim_routes
# shows the fault it holds.
include(${SOURCE}/cmake/SimRoutes.cmake)
tree_has_no_faults(sim_routes tools_sim_route_faults)
function(sim_routes name expected_text)
  fixture_faults(sim_routes tools_sim_route_faults sim_routes ${name} "${expected_text}")
endfunction()
sim_routes(clean "")
sim_routes(fallback "sim/fake/src/fake.cpp: answers requests outside its route table")
sim_routes(untabled "sim/fake: makes an HTTP server without a route table")
# The converters' includes: the tree itself, then one small tree per fault.
include(${SOURCE}/cmake/DuxIncludes.cmake)
tree_has_no_faults(dux_includes tools_dux_include_faults)

function(dux_includes name expected_text unexpected_text)
  tools_dux_include_faults(${SOURCE}/tests/build_checks/dux_includes/${name} faults)
  if(NOT "${faults}" MATCHES "${expected_text}")
    message(FATAL_ERROR "dux_includes_${name}: the faults lack \"${expected_text}\": ${faults}")
  elseif(unexpected_text AND "${faults}" MATCHES "${unexpected_text}")
    message(FATAL_ERROR "dux_includes_${name}: the faults name \"${unexpected_text}\": ${faults}")
  endif()
  message(STATUS "dux_includes_${name}: as expected")
endfunction()
dux_includes(unplaced "dux/disk: a dux folder without a floor \\(cmake/DuxIncludes.cmake\\)" "")

# The fuzz build's coverage: a library of a target's closure without it
# stops the configure, naming the target and the library.
set(project ${SOURCE}/tests/build_checks/fuzz_coverage)
configure(fuzz_coverage_ok TRUE "Fuzz targets: 1, every library" -S ${project} -DTOOLS_CMAKE_DIR=${SOURCE}/cmake)
configure(fuzz_coverage_blind FALSE "reader_fuzz: helper"
          -S ${project} -DTOOLS_CMAKE_DIR=${SOURCE}/cmake -DBLIND=helper)
configure(fuzz_coverage_off FALSE "reader_fuzz: reader"
          -S ${project} -DTOOLS_CMAKE_DIR=${SOURCE}/cmake -DBLIND=off)
configure(fuzz_without_windows FALSE "TOOLS_FUZZ needs TOOLS_GUI=ON" -S ${SOURCE} -DTOOLS_FUZZ=ON -DTOOLS_GUI=OFF)
