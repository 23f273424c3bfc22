// A module's SDO requests over the program's CAN channel: the receiver of the
// channel's frames, one request in flight, its reply handed over through the
// channel's reply event. Frames that answer no request go to `onFrame`.
#pragma once

#include "kvxlib.h"
#include "truck/CanChannel.h"
#include "truck/CanRequest.h"
#include "truck/SdoRequests.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

class ModuleCanLink : public CanReceiver {
 public:
  enum class Result { kOk, kAborted, kNoReply };

  // Sends an SDO request to the node (0x600 + node) without waiting; false
  // when nothing could be sent.
  bool Send(std::uint8_t node, const sdo::Request& request);
  // The network management commands the modules are sent (eight bytes:
  // command, node, zeros).
  enum class Nmt : std::uint8_t { kStart = 0x01, kEnterPreOperational = 0x80 };
  bool Send(Nmt command, std::uint8_t node);
  // An SDO request to the node (0x600 + node), its reply on 0x580 + node
  // within `timeoutMs`, up to `tries` sends. A reply counts when it names the
  // request's object, is a block acknowledgement or end (0xA2, 0xA1), or
  // answers an upload segment request with the same toggle bit; an abort
  // (0x80) ends the tries at once. With anyReply every answer but an abort
  // counts (a block upload's last acknowledgement, answered by the end).
  Result Exchange(std::uint8_t node, const sdo::Request& request, DWORD timeoutMs, int tries = 10,
                  bool anyReply = false);
  // The least wait of one try (0: each request's own). A loaded machine's
  // tests raise it, so that an answer the module gave at once is not missed
  // for a late thread and the request sent again.
  DWORD minWaitMs = 0;

  // While set, each exchange waits as the link's busy work (LinkRunBusy):
  // the program's windows stay painted and answer while the module is
  // waited for. Set and cleared on the thread of the windows.
  bool waitsAsBusyWork = false;
  // Ends the exchange under way, and every later one, at once (kNoReply)
  // until Resume: the dialog that waits is being left.
  void Cancel();
  void Resume();

  // The last counted reply.
  KVX_CAN_MSG Reply();

  // Every frame that answers no request, on the receive thread.
  std::function<void(const KVX_CAN_MSG&)> onFrame;

  void OnCanMessage(const KVX_MSG* record) override;

 private:
  static bool Counts(const KVX_CAN_MSG& request, const KVX_CAN_MSG& reply, bool anyReply);
  static bool SendFrame(std::uint32_t id, const std::uint8_t* bytes, int length);
  Result ExchangeNow(const KVX_CAN_MSG& request, DWORD timeoutMs, int tries, bool anyReply);

  CanRequest request_;
};
