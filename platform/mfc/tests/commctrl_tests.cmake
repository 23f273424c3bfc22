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
