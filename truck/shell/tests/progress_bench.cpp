// StepIt of the progress window per second, against the toolkit's own
// progress dialog (wxProgressDialog::Update) doing the same steps:
// PROGRESS_BENCH_STEPS steps (default 20,000).
#include <wx/progdlg.h>
#include <wx/wx.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <afxwin.h>
#include <mfc_testing.h>

#include "truck/shell/App.h"
#include "truck/ui/ProgressDlg.h"

COrefieldApp theApp;

int main() {
  mfc::testing::InitGui();
  const char* env = std::getenv("PROGRESS_BENCH_STEPS");
  const int kSteps = env ? std::max(1, std::atoi(env)) : 20000;
  using clock = std::chrono::steady_clock;

  CProgressDlg dlg(TRUE);
  if (!dlg.Create()) return 1;
  dlg.SetRange32(0, kSteps);
  dlg.SetStep(1);
  auto start = clock::now();
  for (int i = 0; i < kSteps; ++i) dlg.StepIt();
  const double ours = std::chrono::duration<double>(clock::now() - start).count();
  dlg.DestroyWindow();

  std::printf("CProgressDlg::StepIt: %.0f steps/s\n", kSteps / ours);
  std::fflush(stdout);
  wxProgressDialog toolkit("Progress", "Working", kSteps, nullptr, wxPD_APP_MODAL | wxPD_AUTO_HIDE);
  start = clock::now();
  for (int i = 1; i <= kSteps; ++i) toolkit.Update(i);
  const double theirs = std::chrono::duration<double>(clock::now() - start).count();

  std::printf("wxProgressDialog::Update: %.0f steps/s\n", kSteps / theirs);
  std::printf("ratio StepIt / Update: %.2f\n", theirs / ours);
  return 0;
}
