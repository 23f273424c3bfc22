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

tools_add_test(NAME mfc_gdi_test
  SOURCES gdi_test.cpp
  LIBS mfc
  LABELS gui
  TIMEOUT 120)
