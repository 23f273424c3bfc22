# The docs pages name only what exists (run with cmake -P, from the test
# docs_pages_test):
#  - every page in docs/ is linked from docs/layout.md;
#  - every repository path that a page of docs/ or the README names in
#    backquotes is a file or folder of the tree, named from the repository
#    root or by its trailing part (an include path such as
#    "truck/DeviceContract.h", or "tests/seeds/vdi" of the folder the page is
#    about). Names with placeholders (<name>, *, ...) are left alone.
# Arguments: -DDOCS=<docs folder> -DSOURCE=<tree>
cmake_policy(VERSION 3.25)
file(READ ${DOCS}/layout.md layout)
file(GLOB pages RELATIVE ${DOCS} ${DOCS}/*.md)
set(missing "")
foreach(page IN LISTS pages)
  if(NOT page STREQUAL "layout.md" AND NOT layout MATCHES "\\(${page}\\)")
    string(APPEND missing " ${page}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "docs/layout.md does not link:${missing}")
endif()

set(tops library drivers code suite confeditor portplug truck tkm_client dux vboxbridge support platform sim
         tests scripts cmake docs)
execute_process(COMMAND git -C ${SOURCE} ls-files OUTPUT_VARIABLE listed RESULT_VARIABLE rc ERROR_QUIET)
if(rc EQUAL 0)
  string(REPLACE "\n" ";" files "${listed}")
  list(REMOVE_ITEM files "")
else()
  set(files "")
  foreach(top IN LISTS tops)
    file(GLOB_RECURSE found RELATIVE ${SOURCE} ${SOURCE}/${top}/*)
    list(APPEND files ${found})
  endforeach()
endif()
# One text of every file and folder, each as "/path\n", searched for "/name\n".
set(folders "")
foreach(file IN LISTS files)
  get_filename_component(folder "${file}" DIRECTORY)
  list(APPEND folders "${folder}")
endforeach()
list(REMOVE_DUPLICATES folders)
foreach(folder IN LISTS folders)
  while(folder MATCHES "/")
    get_filename_component(folder "${folder}" DIRECTORY)
    list(APPEND folders "${folder}")
  endwhile()
endforeach()
list(REMOVE_DUPLICATES folders)
list(APPEND files ${folders})
list(JOIN files "\n/" tree)
set(tree "/${tree}\n")

list(JOIN tops "|" top_pattern)
file(GLOB named_pages ${DOCS}/*.md ${SOURCE}/README.md)
set(absent "")
foreach(page IN LISTS named_pages)
  file(READ ${page} text)
  string(REGEX MATCHALL "`[^` \t\r\n]+`" quoted "${text}")
  foreach(name IN LISTS quoted)
    string(REGEX REPLACE "^`|`$" "" name "${name}")
    if(NOT name MATCHES "^(${top_pattern})/" OR name MATCHES "[][<>*{}$|#]|\\.\\.\\.")
      continue()
    endif()
    string(REGEX REPLACE "[/,.;:]+$" "" path "${name}")
    string(REGEX REPLACE "/\\.[A-Za-z]+$" "" path "${path}")  # "Logger.h/.cpp"
    string(REGEX REPLACE ":[0-9]+(:[0-9]+)?$" "" path "${path}") # "x.cpp:86"
    string(FIND "${tree}" "/${path}\n" at)
    if(at EQUAL -1)
      file(RELATIVE_PATH shown ${SOURCE} ${page})
      string(APPEND absent "\n  ${shown}: ${name}")
    endif()
  endforeach()
endforeach()
if(absent)
  message(FATAL_ERROR "Pages name paths that are not in the tree:${absent}")
endif()
