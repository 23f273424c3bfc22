/*
 * Maps command ids to a run handler and an optional update handler, and routes the frame's command
 * notifications to them; a second Add for an id is refused.
 */
#include "truck/ui/CommandTable.h"

#include <utility>

bool CommandTable::Add(UINT id, Run run, Update update) {
  return rows_.emplace(id, Row{std::move(run), std::move(update)}).second;
}

bool CommandTable::Route(CWnd* frame, UINT id, int code, void* extra, bool probeOnly) const {
  const auto at = rows_.find(id);
  if (at == rows_.end()) return false;
  const Row& row = at->second;
  if (code == CN_COMMAND) {
    // A probe still answers true, without running anything.
    if (!probeOnly) row.run(frame);
    return true;
  }
  if (code == static_cast<int>(CN_UPDATE_COMMAND_UI) && row.update && extra) {
    if (!probeOnly) row.update(static_cast<CCmdUI*>(extra));
    return true;
  }
  return false;
}
