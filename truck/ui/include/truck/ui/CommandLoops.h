// The command loops of the main menu: a dialog run inside a retry loop that
// survives a lost truck connection, the pallet dialog that reopens after
// IDOK, and the truck setup that connects before it shows its dialog.
#pragma once

#include <afxwin.h>

#include <functional>
#include <memory>

// Makes the heap dialog of one attempt.
using DialogFactory = std::function<std::unique_ptr<CDialog>()>;

// The retried dialog: CComm::CommErr deletes the dialog and asks to retry.
void RunRetriedDialog(const DialogFactory& make);
// The same; a run ending with IDOK opens the dialog again on a new object.
void RunPalletDialog(const DialogFactory& make);

// What the truck setup loop needs of its dialog.
class TruckSetupDialog {
 public:
  virtual ~TruckSetupDialog() = default;
  virtual bool ConnectAndRead() = 0;
  virtual INT_PTR DoModal() = 0;
  virtual bool SoftwareLoaded() const = 0;
};
using TruckSetupFactory = std::function<std::unique_ptr<TruckSetupDialog>()>;
void RunTruckSetup(const TruckSetupFactory& make);

// The question after a lost connection; port empty: the retried dialogs' text.
int AskRetryConnection(const std::string& port);
