#pragma once
// The texts of the scripted message boxes, for the brand-family dialog tests.
#include <mfc_testing.h>

#include <string>
#include <vector>

namespace brandtest {

// The texts of the message boxes recorded since the script was reset.
inline std::vector<std::wstring> Texts() {
  std::vector<std::wstring> v;
  for (const auto& b : mfc::testing::MessageBoxes()) v.push_back(b.text);
  return v;
}

// Whether a recorded message box's text holds part.
inline bool Shown(const std::wstring& part) {
  for (const auto& s : Texts())
    if (s.find(part) != std::wstring::npos) return true;
  return false;
}

}  // namespace brandtest
