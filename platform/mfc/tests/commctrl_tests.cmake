# Tests of the common controls and of property sheets and wizards.
tools_add_test(NAME mfc_sheet_test
  SOURCES sheet_test.cpp
  LIBS mfc
  LABELS gui
  TIMEOUT 120)

tools_add_test(NAME mfc_listview_test
  SOURCES listview_test.cpp
  LIBS mfc
  LABELS gui
  TIMEOUT 120)
# The info-tip case moves the real pointer through the toolkit's input simulator.
target_include_directories(mfc_listview_test SYSTEM PRIVATE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(mfc_listview_test PRIVATE ${wxWidgets_DEFINITIONS})
target_compile_options(mfc_listview_test PRIVATE ${wxWidgets_CXX_FLAGS})
tools_wx_pch(mfc_listview_test FROM mfc_frame_test)
