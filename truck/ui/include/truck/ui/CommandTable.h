// The main frame's commands that the dialog groups bring: each group adds its
// rows (a command id of the main menu, what the command does, and the menu
// state where the command has one of its own), and the frame carries out a
// command it finds here as it would one of its message map.
#pragma once

#include <afxwin.h>

#include <functional>
#include <map>

class CommandTable {
 public:
  // Runs the command; the frame is the owner of the windows it opens.
  using Run = std::function<void(CWnd* frame)>;
  // Sets the menu item's state (enabled, checked); without one the item is
  // enabled, as a command with a handler is.
  using Update = std::function<void(CCmdUI* ui)>;

  // False (the first row kept) when the id has a row already.
  bool Add(UINT id, Run run, Update update = {});
  bool Has(UINT id) const { return rows_.count(id) != 0; }

  // The frame's command routing: CN_COMMAND runs the command (with probeOnly
  // it only answers that there is one), CN_UPDATE_COMMAND_UI (extra is the
  // CCmdUI) sets the state of a command that has an update. False when the
  // table has nothing for it.
  bool Route(CWnd* frame, UINT id, int code, void* extra, bool probeOnly) const;

 private:
  struct Row {
    Run run;
    Update update;
  };
  std::map<UINT, Row> rows_;
};
