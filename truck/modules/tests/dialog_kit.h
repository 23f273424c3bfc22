// What the module dialogs' tests share: the texts of the message boxes
// shown, the entries of a library tree and choosing one, Intel-hex lines.
#pragma once

#include <afxcmn.h>
#include <gtest/gtest.h>
#include <mfc_testing.h>

#include <chrono>
#include <cstdint>
#include <functional>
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

// Runs a module dialog whose version read, when it opens, waits in a loop of
// its own that dispatches the program's events: body runs from a timer of the
// dialog once read() holds, not from a wait beneath the read's loop (which the
// read would wait for in turn). A dialog that ends by itself after the read
// gets no body; a read that has not ended in 60 s fails the test and ends the
// dialog. A dialog still shown after the body is left with exitId. Returns the
// dialog's result.
inline int RunOnceRead(CDialog& dlg, UINT dialogId, const std::function<bool()>& read,
                       const std::function<void()>& body, int exitId) {
  static std::function<void()> ready;
  constexpr UINT_PTR kReadyTimer = 0x7E57;
  bool done = false;
  const auto opened = std::chrono::steady_clock::now();
  ready = [&] {
    if (done || !dlg.m_hWnd || !(dlg.m_nFlags & WF_CONTINUEMODAL)) return;
    const bool finished = read();
    if (!finished && std::chrono::steady_clock::now() - opened < std::chrono::seconds(60)) return;
    done = true;
    dlg.KillTimer(kReadyTimer);
    if (!finished) {
      ADD_FAILURE() << "the version read did not end";
      dlg.EndDialog(IDCANCEL);
      return;
    }
    body();
    if (dlg.m_hWnd && dlg.IsWindowVisible()) mfc::testing::Click(&dlg, exitId);
  };
  mfc::testing::OnDialog(dialogId,
                         [](CDialog& d) { d.SetTimer(kReadyTimer, 10, [](HWND, UINT, UINT_PTR, DWORD) { ready(); }); });
  const int result = int(dlg.DoModal());
  ready = nullptr;
  return result;
}

}  // namespace dialogkit
