// Message boxes (from any thread, shown by the GUI thread) and the test
// script that answers them and modal dialogs.
#include <deque>
#include <mutex>

#include <wx/msgdlg.h>

#include "mfc_impl.h"
#include <mfc_testing.h>

using namespace mfc::detail;

namespace {

// Answers message boxes either with a real wx dialog or, while scripting is on, from a queue that
// a test filled beforehand. MessageBoxW and MessageBoxA both end in ShowMessageBox, which moves to
// the GUI thread, looks for a matching queued answer, records the call and falls back to a
// default. RunDialogScript takes a queued action for a dialog and posts it to run against that
// window. Both paths share one mutex-guarded Script, whose lock is released before a callback
// runs, since callbacks may open further boxes.
struct DialogAction {
  UINT id = 0;
  std::wstring caption;
  std::function<void(CDialog&)> action;
};

// While on is false the message boxes are real; the dialogs queue is consulted either way. Entries
// of both queues are used up as they match, whereas calls grows until ResetScript.
struct Script {
  std::mutex mu;
  bool on = false;
  struct Answer {
    std::wstring text;
    int result;
    std::function<bool()> until;  // set: the box stays open until it holds
    int timeoutMs;
  };
  std::deque<Answer> answers;
  int defaultAnswer = 0;
  std::vector<mfc::testing::MessageBoxCall> calls;
  std::vector<DialogAction> dialogs;
};

Script& S() {
  static Script s;
  return s;
}

// Stands in for the user when a scripted box has no other answer, and when scripting is off and
// there is no wxApp to show a box.
int FirstButton(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_ABORTRETRYIGNORE:
      return IDABORT;
    case MB_YESNOCANCEL:
    case MB_YESNO:
      return IDYES;
    case MB_RETRYCANCEL:
      return IDRETRY;
    case MB_CANCELTRYCONTINUE:
      return IDCANCEL;
    default:
      return IDOK;
  }
}

// wx offers OK/Cancel and Yes/No/Cancel sets, so the other Win32 sets borrow those buttons under
// new labels. For MB_ABORTRETRYIGNORE, Retry is the relabelled No button: wxID_NO comes back and
// becomes IDRETRY. A change to the styles or labels must be matched in the final switch.
int ShowReal(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
  long style = 0;
  UINT kind = type & MB_TYPEMASK;
  switch (kind) {
    case MB_OKCANCEL:
    case MB_RETRYCANCEL:
      style = wxOK | wxCANCEL;
      break;
    case MB_YESNO:
      style = wxYES_NO;
      break;
    case MB_YESNOCANCEL:
    case MB_ABORTRETRYIGNORE:
    case MB_CANCELTRYCONTINUE:
      style = wxYES_NO | wxCANCEL;
      break;
    default:
      style = wxOK;
      break;
  }
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND:
      style |= wxICON_ERROR;
      break;
    case MB_ICONQUESTION:
      style |= wxICON_QUESTION;
      break;
    case MB_ICONEXCLAMATION:
      style |= wxICON_WARNING;
      break;
    case MB_ICONASTERISK:
      style |= wxICON_INFORMATION;
      break;
    default:
      style |= wxICON_NONE;
      break;
  }
  if ((type & MB_DEFMASK) == MB_DEFBUTTON2) style |= (style & wxYES_NO) ? wxNO_DEFAULT : wxCANCEL_DEFAULT;
  wxWindow* parent = IsLive(owner) ? owner->wx : nullptr;
  wxMessageDialog dlg(parent, wxString(text), wxString(caption), style);
  if (kind == MB_RETRYCANCEL) dlg.SetOKCancelLabels(wxString("&Retry"), wxString("Cancel"));
  if (kind == MB_ABORTRETRYIGNORE)
    dlg.SetYesNoCancelLabels(wxString("&Abort"), wxString("&Retry"), wxString("&Ignore"));
  if (kind == MB_CANCELTRYCONTINUE)
    dlg.SetYesNoCancelLabels(wxString("Cancel"), wxString("&Try Again"), wxString("&Continue"));
  int r = dlg.ShowModal();
  CheckOuterModal();
  switch (kind) {
    case MB_OKCANCEL:
      return r == wxID_OK ? IDOK : IDCANCEL;
    case MB_RETRYCANCEL:
      return r == wxID_OK ? IDRETRY : IDCANCEL;
    case MB_YESNO:
      return r == wxID_YES ? IDYES : IDNO;
    case MB_YESNOCANCEL:
      return r == wxID_YES ? IDYES : r == wxID_NO ? IDNO : IDCANCEL;
    case MB_ABORTRETRYIGNORE:
      return r == wxID_YES ? IDABORT : r == wxID_NO ? IDRETRY : IDIGNORE;
    case MB_CANCELTRYCONTINUE:
      return r == wxID_YES ? IDCANCEL : r == wxID_NO ? IDTRYAGAIN : IDCONTINUE;
    default:
      return IDOK;
  }
}

}  // namespace

namespace mfc::detail {

int ShowMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
  return OnGui([&]() -> int {
    {
      Script& s = S();
      std::unique_lock lk(s.mu);
      if (s.on) {
        mfc::testing::MessageBoxCall call{text, caption, type, 0, false};
        std::function<bool()> until;
        int timeoutMs = 0;
        for (auto it = s.answers.begin(); it != s.answers.end(); ++it) {
          // The oldest entry whose text occurs in the message wins, and an entry with empty text
          // matches any box. An entry answers one box, so two equal boxes need two entries.
          if (it->text.empty() || text.find(it->text) != std::wstring::npos) {
            call.result = it->result;
            call.scripted = true;
            until = std::move(it->until);
            timeoutMs = it->timeoutMs;
            s.answers.erase(it);
            break;
          }
        }
        // A default of 0 counts as none set; an MB_YESNO box then gets IDYES.
        if (!call.scripted) call.result = s.defaultAnswer ? s.defaultAnswer : FirstButton(type);
        s.calls.push_back(call);
        // The lock goes before the wait because code dispatched there may open another box, and
        // locking this mutex again on the same thread would deadlock. The call is recorded
        // beforehand, so a test can find the box in MessageBoxes() while it is still open.
        lk.unlock();
        // A box left open: what is posted meanwhile is dispatched, as the
        // box's own modal loop does.
        if (until) mfc::testing::WaitFor(until, timeoutMs);
        return call.result;
      }
    }
    if (!wxTheApp) return FirstButton(type);
    return ShowReal(owner, text, caption, type);
  });
}

// The running test's fatal failures, where the program is a test program
// (the test kit defines the function); 0 elsewhere.
extern "C" int w32_testing_fatal_failures() __attribute__((weak));
// A weak function without a definition has a null address, hence the test before the call.
int FatalFailures() { return w32_testing_fatal_failures ? w32_testing_fatal_failures() : 0; }

void RunDialogScript(CDialog* dlg) {
  HWND h = dlg->m_hWnd;
  if (!IsLive(h)) return;
  CString caption;
  dlg->GetWindowTextW(caption);
  std::function<void(CDialog&)> action;
  {
    Script& s = S();
    std::lock_guard lk(s.mu);
    for (auto it = s.dialogs.begin(); it != s.dialogs.end(); ++it) {
      // An entry with an id is matched by id alone; one with id 0 needs the exact caption, not a
      // part of it as for message boxes.
      if ((it->id && it->id == static_cast<UINT>(h->id)) || (!it->id && it->caption == caption.GetString())) {
        action = std::move(it->action);
        s.dialogs.erase(it);
        break;
      }
    }
  }
  if (!action) return;
  uint64_t serial = h->serial;
  // The action runs later from the message loop, when the dialog may be gone; the serial tells the
  // window meant here from a later one behind the same handle.
  PostToGui([dlg, h, serial, action] {
    if (!IsLive(h, serial)) return;
    const int failedBefore = FatalFailures();
    action(*dlg);
    // An action stopped by a failed assertion leaves its dialog open, and
    // the test would wait in the modal loop until it is killed: the dialog
    // is ended, so that the test goes on and reports the failure.
    if (FatalFailures() > failedBefore && IsLive(h, serial) && dlg->ContinueModal()) dlg->EndDialog(IDABORT);
  });
}

}  // namespace mfc::detail

extern "C" int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
  return ShowMessageBox(hWnd, lpText ? lpText : L"", lpCaption ? lpCaption : L"Error", uType);
}

extern "C" int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  return ShowMessageBox(hWnd, Widen(lpText ? lpText : ""), lpCaption ? Widen(lpCaption) : L"Error", uType);
}

namespace mfc::testing {

void EnableScript(bool on) {
  std::lock_guard lk(S().mu);
  S().on = on;
}

// Leaves on as it is: clearing the queues does not switch scripting off.
void ResetScript() {
  std::lock_guard lk(S().mu);
  S().answers.clear();
  S().calls.clear();
  S().dialogs.clear();
  S().defaultAnswer = 0;
}

void AnswerMessageBox(const std::wstring& textContains, int result) {
  std::lock_guard lk(S().mu);
  S().answers.push_back({textContains, result, nullptr, 0});
}

void AnswerMessageBoxWhen(const std::wstring& textContains, int result, std::function<bool()> until, int timeoutMs) {
  std::lock_guard lk(S().mu);
  S().answers.push_back({textContains, result, std::move(until), timeoutMs});
}

void SetDefaultAnswer(int result) {
  std::lock_guard lk(S().mu);
  S().defaultAnswer = result;
}

std::vector<MessageBoxCall> MessageBoxes() {
  std::lock_guard lk(S().mu);
  return S().calls;
}

void OnDialog(UINT templateId, std::function<void(CDialog&)> action) {
  std::lock_guard lk(S().mu);
  S().dialogs.push_back({templateId, L"", std::move(action)});
}

void OnDialog(const std::wstring& caption, std::function<void(CDialog&)> action) {
  std::lock_guard lk(S().mu);
  S().dialogs.push_back({0, caption, std::move(action)});
}

}  // namespace mfc::testing
