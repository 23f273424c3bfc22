// Dialog templates and a sample dialog class shared by the tests.
#pragma once

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <afxdb.h>
#include <afxwin.h>
#include <mfc_testing.h>

// Gives the dialog tests a common set of ids, a dialog that logs its handlers as strings in calls,
// and an environment that brings up the GUI. A test shows a CSampleDlg, works its controls or
// sends it messages, then compares the log and the other recorded members. The templates behind
// the ids must be registered before such a dialog is created, which SampleGui::SetUp sees to.
enum : UINT {
  IDD_SAMPLE = 500,
  IDD_NUMBERS = 501,
  IDD_TICKER = 502,
  IDC_NAME = 1001,
  IDC_COUNT = 1002,
  IDC_MODEL = 1003,
  IDC_LIST = 1004,
  IDC_FAST = 1005,
  IDC_SLOW = 1006,
  IDC_VERBOSE = 1007,
  IDC_HIDDEN = 1008,
  IDC_APPLY = 1009,
  IDC_FINISH4 = 1010,
  IDC_THROW = 1011,
  IDC_DBFAIL = 1012,
  IDC_SPEED = 1020,
  IDC_LIMIT = 1021,
  IDC_UNSIGNED = 1022,
  IDC_TEXT = 1023,
  IDC_TICKS = 1030,
  WM_SAMPLE_POSTED = WM_USER + 1,
  WM_SAMPLE_SENT = WM_USER + 2,
};

// Records which handlers ran, in order.
class CSampleDlg : public CDialog {
 public:
  explicit CSampleDlg(CWnd* parent = nullptr, UINT id = IDD_SAMPLE) : CDialog(id, parent) {}
  std::vector<std::string> calls;
  int rangeId = 0;
  LPARAM posted = 0;
  // Set by OnPosted and OnSent, so a test that posts or sends from a worker can check on which
  // thread the handler ran.
  std::thread::id handlerThread;

 protected:
  // The base call comes first, then the two lists are filled. TRUE leaves the initial focus to the
  // dialog manager.
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    auto* model = static_cast<CComboBox*>(GetDlgItem(IDC_MODEL));
    model->AddString(L"A-100");
    model->AddString(L"B-200");
    auto* list = static_cast<CListBox*>(GetDlgItem(IDC_LIST));
    list->AddString(L"first");
    list->AddString(L"second");
    return TRUE;
  }
  afx_msg void OnApply() { calls.push_back("apply"); }
  afx_msg void OnNameChange() { calls.push_back("name-change"); }
  afx_msg void OnModel() {
    calls.push_back("model " + std::to_string(static_cast<CComboBox*>(GetDlgItem(IDC_MODEL))->GetCurSel()));
  }
  afx_msg void OnList() {
    calls.push_back("list " + std::to_string(static_cast<CListBox*>(GetDlgItem(IDC_LIST))->GetCurSel()));
  }
  afx_msg void OnVerbose() { calls.push_back("verbose " + std::to_string(IsDlgButtonChecked(IDC_VERBOSE))); }
  afx_msg void OnMode(UINT id) { rangeId = static_cast<int>(id); }
  afx_msg void OnFinish4() { EndDialog(4); }
  afx_msg void OnThrow() { throw std::runtime_error("link lost"); }
  // Thrown as a pointer, the MFC way, so whoever catches it must call Delete; OnThrow throws a
  // standard exception by value instead.
  afx_msg void OnDbFail() { throw new CDBException(-1, L"Invalid object name 'dbo.Trucks'."); }
  afx_msg LRESULT OnPosted(WPARAM w, LPARAM l) {
    posted = l;
    handlerThread = std::this_thread::get_id();
    calls.push_back("posted " + std::to_string(w));
    return 0;
  }
  afx_msg LRESULT OnSent(WPARAM w, LPARAM l) {
    handlerThread = std::this_thread::get_id();
    return static_cast<LRESULT>(w + l);
  }
  afx_msg void OnNotifyTest(NMHDR* nm, LRESULT* result) {
    calls.push_back("notify " + std::to_string(nm->idFrom));
    *result = 77;
  }
  DECLARE_MESSAGE_MAP()
};

void RegisterSampleResources();

// Starts the window system and registers the templates, once per test program.
class SampleGui : public ::testing::Environment {
 public:
  void SetUp() override {
    mfc::testing::InitGui();
    RegisterSampleResources();
  }
};
