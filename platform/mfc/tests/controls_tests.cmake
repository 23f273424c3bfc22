# The standard controls and drawing (included by CMakeLists.txt).
tools_add_test(NAME mfc_controls_test
  SOURCES controls_test.cpp
  LIBS mfc
  LABELS gui
  TIMEOUT 120)

tools_add_test(NAME mfc_listbox_test
  SOURCES listbox_test.cpp
  LIBS mfc
  LABELS gui
  TIMEOUT 120)
# The test sends the toolkit's own scroll, wheel and mouse events to the list.
target_include_directories(mfc_listbox_test SYSTEM PRIVATE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(mfc_listbox_test PRIVATE ${wxWidgets_DEFINITIONS})
target_compile_options(mfc_listbox_test PRIVATE ${wxWidgets_CXX_FLAGS})
tools_wx_pch(mfc_listbox_test FROM mfc_frame_test)

tools_add_test(NAME mfc_gdi_test
  SOURCES gdi_test.cpp
  LIBS mfc
  LABELS gui
  TIMEOUT 120)
