// A call to the pallet-detection daemon or to the camera from a camera
// dialog. It runs as the link's long waits run (LinkRunBusy: on a worker
// thread while this thread keeps the windows painted and answering), under
// the wait cursor and with the dialog disabled, so that the dialog shows it
// is busy and no click starts a second action or closes it meanwhile. What
// the call throws comes out here; its result is returned.
#pragma once

#include <afxwin.h>

#include <optional>
#include <type_traits>
#include <utility>

#include "truck/LinkGlobals.h"

template <class Call>
auto RunCameraCall(CWnd& dialog, Call&& call) -> std::invoke_result_t<Call&> {
  CWaitCursor wait;
  struct Disabled {
    explicit Disabled(CWnd& w) : wnd(w), was(w.IsWindowEnabled() != FALSE) {
      if (was) wnd.EnableWindow(FALSE);
    }
    ~Disabled() {
      if (was) wnd.EnableWindow(TRUE);
    }
    CWnd& wnd;
    bool was;
  } disabled(dialog);
  using Result = std::invoke_result_t<Call&>;
  if constexpr (std::is_void_v<Result>) {
    LinkRunBusy([&] { call(); });
  } else {
    std::optional<Result> result;
    LinkRunBusy([&] { result.emplace(call()); });
    return std::move(*result);
  }
}
