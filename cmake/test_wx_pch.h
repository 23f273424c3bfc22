// Precompiled for the test programs compiled with the toolkit's definitions
// (cmake/Testing.cmake): the common test headers and the toolkit's.
#include "test_pch.h"

#include <wx/wx.h>
