# Every page in docs/ is linked from docs/layout.md (run with cmake -P, from
# the test docs_pages_test). Argument: -DDOCS=<docs folder>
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
