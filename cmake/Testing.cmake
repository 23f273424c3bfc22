# Helpers that every folder uses to declare its tests, benchmarks and fuzz
# targets, so that labels and wrappers are the same everywhere.
#
#   tools_add_test(NAME <name> SOURCES <files...> [LIBS <libs...>]
#                  [LABELS <labels...>] [TIMEOUT <s>] [ENV <VAR=value...>]
#                  [PROGRAM <program> | ALONE])
#       A GoogleTest program registered as one CTest test.
#       With PROGRAM, or where the folder sets TOOLS_TEST_PROGRAM, the sources
#       join that test program of the folder (made by the first test that
#       names it), so that a folder links one program instead of one per
#       test: <name> stays the CTest test, which runs the program with
#       --test_source=<file> for each of its sources and so runs only the
#       tests defined in them (platform/win32/testing/src/test_main.cpp).
#       Per-test compile definitions then go on the sources
#       (set_source_files_properties), dependencies on the program. ALONE
#       keeps a program of its own (its own main(), a toolkit application or
#       a test environment of its own, libraries that the others must not see).
#       Labels: unit (default), gui, peer, bench. A gui test runs under Xvfb.
#       Every test and benchmark links the test kit, w32_testing (w32/testing.h),
#       and its start (w32_testing_start): nothing the program starts outlives it.
#       A program whose every test skipped (GTEST_SKIP() with the reason, for
#       instance when its peer is not installed) reports "skipped" to CTest.
#   tools_add_bench(NAME <name> SOURCES <files...> [LIBS ...] [ARGS ...]
#                   [TIMEOUT <s>] [ENV <VAR=value...>] [GUI])
#       A benchmark program: it prints its figures and asserts nothing timed.
#       GUI runs it under Xvfb, as a gui test. ENV sets variables for the
#       suite's run (a shorter run than the program's own, say).
#   tools_add_fuzz(NAME <name> SOURCES <files...> [LIBS ...] [CORPUS <dir>])
#       A libFuzzer target, built only with TOOLS_FUZZ. Without it the same
#       source is linked to a small driver that runs every file of the seed
#       corpus once, as a unit test; with it the target itself runs the seeds
#       once (-runs=0) as the test <name>_seeds, under the sanitizers.

set(TOOLS_XVFB_WRAP ${CMAKE_SOURCE_DIR}/scripts/xvfb-wrap.sh)

# The test framework and the common standard headers, precompiled once and
# used by every test program (each program compiles with the same flags as
# this one). The programs compiled with the toolkit's definitions (its
# _FILE_OFFSET_BITS=64 changes what the C library's headers declare, so the
# compiler refuses the plain header there) use a second one, made with those
# definitions, which holds the toolkit's header too, and those with the
# framework layer's UNICODE a third. A program with a precompiled header of
# its own (tools_wx_pch) uses that one.
#
# The test programs' own sources are compiled with -Og in the optimised build
# types: they are most of the compile and little of the run time, and the
# code under test, in the libraries, keeps the build type's optimisation.
# They and the benchmarks keep line tables only (-g1: file and line in a
# backtrace or a sanitizer report, no variables): full debug information is
# most of their objects and of what their links copy and compress.
set(TOOLS_TEST_COMPILE_OPTIONS $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-Og> $<$<CONFIG:RelWithDebInfo>:-g1>)
set(TOOLS_BENCH_COMPILE_OPTIONS $<$<CONFIG:RelWithDebInfo>:-g1>)
add_executable(tools_test_pch EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/cmake/test_pch.cpp)
target_link_libraries(tools_test_pch PRIVATE GTest::gtest Threads::Threads)
target_compile_options(tools_test_pch PRIVATE ${TOOLS_TEST_COMPILE_OPTIONS})
target_precompile_headers(tools_test_pch PRIVATE ${CMAKE_SOURCE_DIR}/cmake/test_pch.h)
# The options and the precompiled header of a test program; the header is
# chosen once the whole tree is configured (what a program is compiled with
# comes from the libraries it links, of any folder), where the program has not
# chosen one of its own.
function(tools_test_program_options target)
  target_compile_options(${target} PRIVATE ${TOOLS_TEST_COMPILE_OPTIONS})
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL tools_use_test_pch [[${target}]])")
endfunction()
function(tools_use_test_pch target)
  get_target_property(own ${target} PRECOMPILE_HEADERS)
  get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
  if(own OR reused)
    return()
  endif()
  tools_has_definition(${target} "_FILE_OFFSET_BITS" toolkit)
  if(toolkit)
    # The toolkit's headers read UNICODE: a program with both (the framework
    # layer's tests and those that use it directly) takes the header made
    # with the framework layer's UNICODE and _UNICODE too.
    tools_has_definition(${target} "(^|;)UNICODE(;|=|$)" unicode)
    if(unicode)
      tools_make_test_wx_pch(tools_test_wx_unicode_pch UNICODE _UNICODE)
      set_property(TARGET ${target} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM tools_test_wx_unicode_pch)
    else()
      tools_make_test_wx_pch(tools_test_wx_pch)
      set_property(TARGET ${target} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM tools_test_wx_pch)
    endif()
  else()
    set_property(TARGET ${target} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM tools_test_pch)
  endif()
endfunction()
# Whether <target> is compiled with the toolkit's _FILE_OFFSET_BITS, set on
# itself or given by a library it links (transitively); in general, whether
# one of its definitions matches <pattern>.
function(tools_has_definition target pattern out)
  set(found FALSE)
  set(seen)
  get_target_property(defs ${target} COMPILE_DEFINITIONS)
  get_target_property(queue ${target} LINK_LIBRARIES)
  if("${defs}" MATCHES "${pattern}")
    set(found TRUE)
  endif()
  while(queue AND NOT found)
    list(POP_FRONT queue lib)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
    if(lib IN_LIST seen OR NOT TARGET "${lib}")
      continue()
    endif()
    list(APPEND seen ${lib})
    get_target_property(defs ${lib} INTERFACE_COMPILE_DEFINITIONS)
    if("${defs}" MATCHES "${pattern}")
      set(found TRUE)
    endif()
    get_target_property(libs ${lib} INTERFACE_LINK_LIBRARIES)
    if(libs)
      list(APPEND queue ${libs})
    endif()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
# The test header with the toolkit's, made as <name> with the toolkit's
# definitions and flags (those of the libraries that pass them on,
# platform/treelist) and the further definitions given.
function(tools_make_test_wx_pch name)
  if(TARGET ${name})
    return()
  endif()
  add_executable(${name} EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/cmake/test_pch.cpp)
  target_link_libraries(${name} PRIVATE GTest::gtest Threads::Threads ${wxWidgets_LIBRARIES})
  target_include_directories(${name} SYSTEM PRIVATE ${wxWidgets_INCLUDE_DIRS})
  target_compile_definitions(${name} PRIVATE ${wxWidgets_DEFINITIONS} ${ARGN})
  target_compile_options(${name} PRIVATE ${wxWidgets_CXX_FLAGS} ${TOOLS_TEST_COMPILE_OPTIONS})
  target_precompile_headers(${name} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/test_wx_pch.h)
endfunction()

# What a test program prints when every one of its tests skipped (the test
# kit's skip report, platform/win32/testing/src/skip_report.cpp).
set(TOOLS_SKIP_MARKER "w32-testing: every test of the program was skipped")

include(${CMAKE_CURRENT_LIST_DIR}/TestCosts.cmake)
# The test's figure from TOOLS_TEST_COSTS as its COST, where it has one.
function(tools_test_cost name)
  list(FIND TOOLS_TEST_COSTS ${name} at)
  if(at GREATER -1)
    math(EXPR at "${at} + 1")
    list(GET TOOLS_TEST_COSTS ${at} cost)
    set_tests_properties(${name} PROPERTIES COST ${cost})
  endif()
endfunction()

function(tools_add_test)
  cmake_parse_arguments(T "ALONE" "NAME;TIMEOUT;PROGRAM" "SOURCES;LIBS;LABELS;ENV;ARGS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_PROGRAM AND NOT T_ALONE)
    set(T_PROGRAM ${TOOLS_TEST_PROGRAM})
  endif()
  if(T_PROGRAM)
    if(NOT TARGET ${T_PROGRAM})
      add_executable(${T_PROGRAM})
      target_link_libraries(${T_PROGRAM} PRIVATE w32_testing w32_testing_start w32_testing_skips w32_testing_main GTest::gtest
                            Threads::Threads)
      tools_test_program_options(${T_PROGRAM})
    endif()
    target_sources(${T_PROGRAM} PRIVATE ${T_SOURCES})
    target_link_libraries(${T_PROGRAM} PRIVATE ${T_LIBS})
    set(select)
    foreach(source IN LISTS T_SOURCES)
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      file(RELATIVE_PATH path ${CMAKE_SOURCE_DIR} ${path})
      list(APPEND select --test_source=${path})
    endforeach()
    set(cmd $<TARGET_FILE:${T_PROGRAM}> ${select} ${T_ARGS})
  else()
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} w32_testing w32_testing_start w32_testing_skips GTest::gtest GTest::gtest_main
                          Threads::Threads)
    tools_test_program_options(${T_NAME})
    set(cmd $<TARGET_FILE:${T_NAME}> ${T_ARGS})
  endif()
  if("gui" IN_LIST T_LABELS)
    set(cmd ${TOOLS_XVFB_WRAP} ${cmd})
  endif()
  add_test(NAME ${T_NAME} COMMAND ${cmd})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
                       SKIP_REGULAR_EXPRESSION "${TOOLS_SKIP_MARKER}")
  tools_test_cost(${T_NAME})
  if("gui" IN_LIST T_LABELS AND TOOLS_SANITIZE)
    list(APPEND T_ENV "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan-gui.supp")
  endif()
  if(T_ENV)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
endfunction()

function(tools_add_bench)
  cmake_parse_arguments(B "GUI" "NAME;TIMEOUT" "SOURCES;LIBS;ARGS;ENV" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} w32_testing w32_testing_start Threads::Threads)
  target_compile_options(${B_NAME} PRIVATE ${TOOLS_BENCH_COMPILE_OPTIONS})
  set(cmd $<TARGET_FILE:${B_NAME}> ${B_ARGS})
  if(B_GUI)
    set(cmd ${TOOLS_XVFB_WRAP} ${cmd})
  endif()
  add_test(NAME ${B_NAME} COMMAND ${cmd})
  if(NOT B_TIMEOUT)
    set(B_TIMEOUT 600)
  endif()
  set_tests_properties(${B_NAME} PROPERTIES LABELS bench TIMEOUT ${B_TIMEOUT})
  tools_test_cost(${B_NAME})
  if(B_ENV)
    set_tests_properties(${B_NAME} PROPERTIES ENVIRONMENT "${B_ENV}")
  endif()
endfunction()

# Every fuzz target carries the windowed tests' leak suppressions
# (cmake/lsan-gui.supp) in itself: the desktop libraries' own leaks would end
# each run of a target whose parser draws, and nothing in the run's
# environment has to name the list.
if(TOOLS_FUZZ)
  file(READ ${CMAKE_SOURCE_DIR}/cmake/lsan-gui.supp TOOLS_LSAN_GUI_SUPPRESSIONS)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/lsan-gui.supp)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/fuzz_lsan_suppressions.cpp.in
                 ${CMAKE_BINARY_DIR}/fuzz_lsan_suppressions.cpp @ONLY)
else()
  # The driver that runs a target's seeds, compiled once for every target.
  # The seed programs are tests: compiled as the test programs' own sources
  # (the readers they feed, in the libraries, keep the build's optimisation).
  add_library(tools_fuzz_seed_driver OBJECT ${CMAKE_SOURCE_DIR}/tests/fuzz_seed_driver.cpp)
  target_compile_options(tools_fuzz_seed_driver PRIVATE ${TOOLS_TEST_COMPILE_OPTIONS})
endif()

# OWN_SEED_TEST: the caller adds the seeds' test itself (under a display, with
# its own environment); the corpus is still listed in fuzz_targets.txt.
function(tools_add_fuzz)
  cmake_parse_arguments(F "OWN_SEED_TEST" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  if(TOOLS_FUZZ)
    # The build's fuzz_targets.txt lists every target with its seeds.
    set_property(GLOBAL APPEND PROPERTY TOOLS_FUZZ_TARGETS ${F_NAME})
    set_property(GLOBAL APPEND PROPERTY TOOLS_FUZZ_CORPORA "${F_NAME} ${F_CORPUS}")
    add_executable(${F_NAME} ${F_SOURCES} ${CMAKE_BINARY_DIR}/fuzz_lsan_suppressions.cpp)
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${F_NAME} PRIVATE ${F_LIBS} -fsanitize=fuzzer)
    # The seeds once, under the sanitizers: a report fails the test.
    if(F_CORPUS AND NOT F_OWN_SEED_TEST)
      add_test(NAME ${F_NAME}_seeds COMMAND ${F_NAME} -runs=0 ${F_CORPUS})
      set_tests_properties(${F_NAME}_seeds PROPERTIES LABELS unit TIMEOUT 600)
    endif()
  else()
    add_executable(${F_NAME}_seeds ${F_SOURCES})
    target_link_libraries(${F_NAME}_seeds PRIVATE ${F_LIBS} tools_fuzz_seed_driver)
    target_compile_options(${F_NAME}_seeds PRIVATE ${TOOLS_TEST_COMPILE_OPTIONS})
    if(F_CORPUS AND NOT F_OWN_SEED_TEST)
      add_test(NAME ${F_NAME}_seeds COMMAND ${F_NAME}_seeds ${F_CORPUS})
      set_tests_properties(${F_NAME}_seeds PROPERTIES LABELS unit TIMEOUT 300)
    endif()
  endif()
endfunction()

# tools_folder_group(<target> <folders...>)
#   A target that builds every library, program and custom target of the
#   folders (from the repository root) and their subfolders that the whole
#   build builds, and with them
#   what they depend on. A test of those folders that needs a program of
#   another says so (add_dependencies), so that building the group is enough
#   to run the folders' tests. The tests of the folders are named, as a ctest
#   regular expression that matches them and no other, in
#   <build>/<target>.tests (scripts/run-tests.sh reads it).
function(tools_folder_group target)
  set(dirs)
  foreach(folder IN LISTS ARGN)
    list(APPEND dirs ${CMAKE_BINARY_DIR}/${folder})
  endforeach()
  set(members)
  set(tests)
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(dir_tests DIRECTORY ${dir} PROPERTY TESTS)
    list(APPEND tests ${dir_tests})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      # Targets left out of the whole build (the fixtures that must not compile) stay out.
      get_target_property(excluded ${t} EXCLUDE_FROM_ALL)
      if(NOT excluded)
        list(APPEND members ${t})
      endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
  endwhile()
  add_custom_target(${target})
  if(members)
    add_dependencies(${target} ${members})
  endif()
  list(JOIN tests "|" alternatives)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/${target}.tests CONTENT "^(${alternatives})$\n")
endfunction()
