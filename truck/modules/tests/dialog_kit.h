// What the module dialogs' tests share: the texts of the message boxes
// shown, the entries of a library tree and choosing one, Intel-hex lines.
#pragma once

#include <afxcmn.h>
#include <mfc_testing.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dialogkit {

// The least wait of a request's try in the tests (ModuleCanLink::minWaitMs).
// The simulated modules answer at once; on a loaded machine the dialog's
// thread may still see the answer after a request's own 50 ms, send it again
// and leave the second answer behind. A test of a module that does not
// answer keeps the requests' own time.
constexpr unsigned kPatientMs = 1000;

inline std::vector<std::wstring> Boxes() {
  std::vector<std::wstring> texts;
  for (const auto& box : mfc::testing::MessageBoxes()) texts.push_back(box.text);
  return texts;
}

// The texts below the tree's folder item, from the top.
inline std::vector<std::wstring> Entries(CTreeCtrl& tree) {
  std::vector<std::wstring> out;
  for (HTREEITEM i = tree.GetChildItem(tree.GetRootItem()); i; i = tree.GetNextSiblingItem(i))
    out.push_back(tree.GetItemText(i).GetString());
  return out;
}

// Selects the nth entry with the text; false when there is none.
inline bool Choose(CTreeCtrl& tree, const wchar_t* text, int nth = 0) {
  for (HTREEITEM i = tree.GetChildItem(tree.GetRootItem()); i; i = tree.GetNextSiblingItem(i))
    if (tree.GetItemText(i) == text && nth-- == 0) {
      tree.SelectItem(i);
      return true;
    }
  return false;
}

// One Intel-hex record line with its checksum.
inline std::string HexRecord(int type, std::uint16_t offset, const std::vector<std::uint8_t>& data) {
  static const char* hex = "0123456789ABCDEF";
  std::vector<std::uint8_t> all = {std::uint8_t(data.size()), std::uint8_t(offset >> 8), std::uint8_t(offset),
                                   std::uint8_t(type)};
  all.insert(all.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (auto b : all) sum += b;
  all.push_back(std::uint8_t(0x100 - (sum & 0xFF)));
  std::string line = ":";
  for (auto b : all) line += {hex[b >> 4], hex[b & 15]};
  return line + "\r\n";
}

}  // namespace dialogkit
