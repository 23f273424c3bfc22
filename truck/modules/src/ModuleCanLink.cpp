#include "truck/modules/ModuleCanLink.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include <truck/LinkGlobals.h>

bool ModuleCanLink::Send(std::uint32_t id, const std::uint8_t* bytes, int length) {
  if (g_canHandle < 0 || !g_canReplyEvent) return false;
  KVX_CAN_MSG frame{};
  frame.id = id;
  frame.length = std::uint8_t(length < 0 ? 0 : length > 8 ? 8 : length);
  std::memcpy(frame.msg, bytes, frame.length);
  return KVX_SendMsg(g_canHandle, 0, &frame) == 0;
}

bool ModuleCanLink::Counts(const KVX_CAN_MSG& reply) const {
  if (anyReply_) return true;
  if (std::memcmp(reply.msg + 1, request_.msg + 1, 3) == 0) return true;
  if (reply.msg[0] == 0xA2 || reply.msg[0] == 0xA1) return true;
  const std::uint8_t command = request_.msg[0] & 0xE0;
  return command == 0x60 && (reply.msg[0] & 0x10) == (request_.msg[0] & 0x10);
}

ModuleCanLink::Result ModuleCanLink::Exchange(std::uint8_t node, const std::uint8_t* bytes, int length, DWORD timeoutMs,
                                              int tries, bool anyReply) {
  timeoutMs = std::max(timeoutMs, minWaitMs);
  {
    std::lock_guard<std::mutex> hold(lock_);
    anyReply_ = anyReply;
    request_ = KVX_CAN_MSG{};
    request_.id = 0x600u + node;
    request_.length = std::uint8_t(length < 0 ? 0 : length > 8 ? 8 : length);
    std::memcpy(request_.msg, bytes, request_.length);
    awaited_ = 0;
  }
  if (!waitsAsBusyWork) return ExchangeNow(timeoutMs, tries);
  Result result = Result::kNoReply;
  LinkRunBusy([&] { result = ExchangeNow(timeoutMs, tries); });
  return result;
}

ModuleCanLink::Result ModuleCanLink::ExchangeNow(DWORD timeoutMs, int tries) {
  const std::uint32_t replyId = request_.id - 0x600u + 0x580u;
  for (int t = 0; t < tries && !cancelled_; ++t) {
    if (g_canHandle < 0 || !g_canReplyEvent) return Result::kNoReply;
    {
      std::lock_guard<std::mutex> hold(lock_);
      awaited_ = replyId;
      taken_ = false;
    }
    ResetEvent(g_canReplyEvent);
    if (cancelled_) break;  // a Cancel whose wake the reset took
    if (KVX_SendMsg(g_canHandle, 0, &request_) != 0) continue;
    const DWORD start = GetTickCount();
    for (;;) {
      const DWORD spent = GetTickCount() - start;
      if (spent >= timeoutMs || WaitForSingleObject(g_canReplyEvent, timeoutMs - spent) != WAIT_OBJECT_0) break;
      std::lock_guard<std::mutex> hold(lock_);
      if (!taken_) {
        if (cancelled_) break;
        continue;
      }
      if (reply_.msg[0] == 0x80) {
        awaited_ = 0;
        return Result::kAborted;
      }
      if (Counts(reply_)) {
        awaited_ = 0;
        return Result::kOk;
      }
      break;  // another answer: the next try sends again
    }
  }
  std::lock_guard<std::mutex> hold(lock_);
  awaited_ = 0;
  return Result::kNoReply;
}

void ModuleCanLink::Cancel() {
  cancelled_ = true;
  if (g_canReplyEvent) SetEvent(g_canReplyEvent);
}

void ModuleCanLink::Resume() { cancelled_ = false; }

KVX_CAN_MSG ModuleCanLink::Reply() {
  std::lock_guard<std::mutex> hold(lock_);
  return reply_;
}

void ModuleCanLink::OnCanMessage(const KVX_MSG* record) {
  KVX_CAN_MSG frame;
  std::memcpy(&frame, record->payload, sizeof frame);
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (awaited_ != 0 && frame.id == awaited_) {
      reply_ = frame;
      taken_ = true;
      SetEvent(g_canReplyEvent);
      return;
    }
  }
  if (onFrame) onFrame(frame);
}
