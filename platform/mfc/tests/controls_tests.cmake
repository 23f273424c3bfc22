# The standard controls and drawing (included by CMakeLists.txt).
tools_add_test(NAME mfc_controls_test
  SOURCES controls_test.cpp
  LIBS mfc
  LABELS gui
  TIMEOUT 120)
