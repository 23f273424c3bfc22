# The fuzz build's coverage: every unit of the tree is compiled with the
# fuzzers' coverage (-fsanitize=fuzzer-no-link, set once for the whole tree
# in the top-level CMakeLists.txt), so that a fuzz target sees the branches of
# every library it reaches, whoever adds the target or the library. At the
# end of the configure, tools_check_fuzz_coverage() walks the link closure of
# every fuzz target (tools_add_fuzz records them) and stops, naming the
# target and the libraries, when a library of the tree that it links is not
# compiled with that coverage (a folder that drops the option, a target that
# turns the coverage off). It also writes fuzz_targets.txt into the build
# folder: one line per target, its name and its seed folder (if it has one).

set(TOOLS_FUZZ_COVERAGE_OPTION -fsanitize=fuzzer-no-link)

# The targets of the tree that target links, directly or through others.
function(tools_link_closure target out)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(libs ${current} ${property})
      if(NOT libs)
        continue()
      endif()
      foreach(lib IN LISTS libs)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
        if(NOT TARGET "${lib}")
          continue()
        endif()
        get_target_property(aliased ${lib} ALIASED_TARGET)
        if(aliased)
          set(lib ${aliased})
        endif()
        get_target_property(imported ${lib} IMPORTED)
        if(imported OR lib IN_LIST seen)
          continue()
        endif()
        list(APPEND seen ${lib})
        list(APPEND queue ${lib})
      endforeach()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(tools_check_fuzz_coverage)
  get_property(targets GLOBAL PROPERTY TOOLS_FUZZ_TARGETS)
  set(blind "")
  foreach(target IN LISTS targets)
    tools_link_closure(${target} closure)
    set(missing "")
    foreach(lib ${target} ${closure})
      get_target_property(type ${lib} TYPE)
      if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
        continue()
      endif()
      get_target_property(options ${lib} COMPILE_OPTIONS)
      if(NOT options)
        set(options "")
      endif()
      # The fuzz target itself is compiled with -fsanitize=fuzzer, which
      # holds the coverage.
      if(NOT TOOLS_FUZZ_COVERAGE_OPTION IN_LIST options AND NOT (lib STREQUAL target AND "-fsanitize=fuzzer" IN_LIST options))
        list(APPEND missing ${lib})
      endif()
      if(options MATCHES "-fno-sanitize-coverage|-fno-sanitize=fuzzer")
        list(APPEND missing ${lib})
      endif()
    endforeach()
    if(missing)
      list(REMOVE_DUPLICATES missing)
      string(REPLACE ";" ", " missing "${missing}")
      list(APPEND blind "${target}: ${missing}")
    endif()
  endforeach()
  if(blind)
    string(REPLACE ";" "\n  " blind "${blind}")
    message(FATAL_ERROR "Fuzz targets would be blind to libraries built without the fuzzers' coverage "
                        "(${TOOLS_FUZZ_COVERAGE_OPTION}):\n  ${blind}")
  endif()
  get_property(corpora GLOBAL PROPERTY TOOLS_FUZZ_CORPORA)
  list(JOIN corpora "\n" corpora)
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz_targets.txt "${corpora}\n")
  list(LENGTH targets count)
  message(STATUS "Fuzz targets: ${count}, every library they link built with the fuzzers' coverage")
endfunction()
