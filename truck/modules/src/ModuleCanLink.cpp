#include "truck/modules/ModuleCanLink.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "truck/LinkGlobals.h"

bool ModuleCanLink::Send(std::uint8_t node, const sdo::Request& request) {
  return SendFrame(0x600u + node, request.Bytes(), request.Size());
}

bool ModuleCanLink::Send(Nmt command, std::uint8_t node) {
  const std::uint8_t bytes[8] = {std::uint8_t(command), node};
  return SendFrame(0, bytes, 8);
}

bool ModuleCanLink::SendFrame(std::uint32_t id, const std::uint8_t* bytes, int length) {
  KVX_CAN_MSG frame{};
  frame.id = id;
  frame.length = std::uint8_t(length < 0 ? 0 : length > 8 ? 8 : length);
  std::memcpy(frame.msg, bytes, frame.length);
  return bool(CanRequest::Send(frame));
}

bool ModuleCanLink::Counts(const KVX_CAN_MSG& request, const KVX_CAN_MSG& reply, bool anyReply) {
  if (anyReply) return true;
  // Bytes 1 to 3 repeated from the request tie a reply to it.
  if (std::memcmp(reply.msg + 1, request.msg + 1, 3) == 0) return true;
  if (reply.msg[0] == 0xA2 || reply.msg[0] == 0xA1) return true;
  const std::uint8_t command = request.msg[0] & 0xE0;
  // For commands 0x60 to 0x7F, bit 0x10 must match: request 0x70 accepts reply 0x10 but not 0x00.
  return command == 0x60 && (reply.msg[0] & 0x10) == (request.msg[0] & 0x10);
}

ModuleCanLink::Result ModuleCanLink::Exchange(std::uint8_t node, const sdo::Request& request, DWORD timeoutMs,
                                              int tries, bool anyReply) {
  timeoutMs = std::max(timeoutMs, minWaitMs);
  KVX_CAN_MSG frame{};
  frame.id = 0x600u + node;
  frame.length = request.Size();
  std::memcpy(frame.msg, request.Bytes(), request.Size());
  if (!waitsAsBusyWork) return ExchangeNow(frame, timeoutMs, tries, anyReply);
  Result result = Result::kNoReply;
  LinkRunBusy([&] { result = ExchangeNow(frame, timeoutMs, tries, anyReply); });
  return result;
}

// An abort ends the tries at once; an answer that does not count ends the
// try (the next one sends again).
ModuleCanLink::Result ModuleCanLink::ExchangeNow(const KVX_CAN_MSG& request, DWORD timeoutMs, int tries,
                                                 bool anyReply) {
  const auto answers = [&request, anyReply](const KVX_CAN_MSG& m) {
    // 0x80 is tested before Counts, so an abort ends the exchange even when its other bytes do not
    // match.
    if (m.msg[0] == 0x80 || Counts(request, m, anyReply)) return CanRequest::Take::kReply;
    return CanRequest::Take::kRetry;
  };
  // Node 5 is asked on 0x605 and answers on 0x585.
  if (!request_.Exchange(request, request.id - 0x600u + 0x580u, timeoutMs, tries, answers)) return Result::kNoReply;
  return request_.Reply().msg[0] == 0x80 ? Result::kAborted : Result::kOk;
}

void ModuleCanLink::Cancel() { request_.Cancel(); }

void ModuleCanLink::Resume() { request_.Resume(); }

KVX_CAN_MSG ModuleCanLink::Reply() { return request_.Reply(); }

void ModuleCanLink::OnCanMessage(const KVX_MSG* record) {
  KVX_CAN_MSG frame;
  std::memcpy(&frame, record->payload, sizeof frame);
  if (request_.Offer(frame)) return;
  if (onFrame) onFrame(frame);
}
