# The toolkit, looked up once for the whole tree (a lookup runs wx-config
# several times, about a second each). It leaves wxWidgets_INCLUDE_DIRS,
# wxWidgets_DEFINITIONS and wxWidgets_CXX_FLAGS as the toolkit gives them,
# wxWidgets_LIBRARIES with the core and base libraries that most windows need,
# and TOOLS_WX_ALL_LIBRARIES with richtext, aui, html and xml as well (the
# suite's windows). Folders use these variables; they do not look it up again.
find_package(wxWidgets REQUIRED COMPONENTS richtext aui adv html xml core base)
set(TOOLS_WX_ALL_LIBRARIES ${wxWidgets_LIBRARIES})
list(FILTER wxWidgets_LIBRARIES EXCLUDE REGEX "wx_[a-z0-9]+_(richtext|aui|adv|html|xml)-")
