// The toolkit headers that the windowed code shares, precompiled once per
// group of targets with the same flags (cmake/WxPch.cmake).
#pragma once

#include <wx/wx.h>
