#include "truck/pallet/PalletLink.h"
#include "support/ByteOrder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "truck/LinkGlobals.h"
#include <truck/tables/pallet.h>

namespace vm = pallet::vm;

namespace {

constexpr std::uint32_t kVmRequest = 0x6C8;
constexpr std::uint32_t kVmReply = 0x6C9;
constexpr std::uint32_t kBootCommand = 0x6D0;
constexpr std::uint32_t kBootData = 0x6D1;
constexpr std::uint32_t kBootReply = 0x6D2;
constexpr int kSdoAttempts = 10;
// A full sub-block is 127 segments of 7 data bytes, 127 * 7 = 889.
constexpr std::size_t kSubBlock = 889;

}  // namespace

// ------------------------------------------------------------------ receive side

void CPalletLink::OnCanMessage(const KVX_MSG* record) {
  KVX_CAN_MSG m;
  std::memcpy(&m, record->payload, sizeof m);
  const std::uint32_t id = m.id;
  std::lock_guard<std::mutex> lock(m_lock);
  const bool heartbeat = (id & ~0x7Fu) == 0x700;
  if (heartbeat) {
    switch (id) {
      case 0x707:
        hbNode07 = true;
        break;
      case 0x711:
        hbNode11 = true;
        break;
      case 0x712:
        hbNode12 = true;
        break;
      case 0x704:
        hbNode04 = true;
        break;
      case 0x74B:
        hbNode4B = true;
        break;
      case 0x726:
        hbStateNode26 = m.msg[0];
        break;
      case 0x748:
        hbStateNode48 = m.msg[0];
        vmGeneration = 2;
        break;
      default:
        break;
    }
  }
  if (m_request.Offer(m) || heartbeat) return;
  int slot = -1;
  switch (id) {
    case 0x187:
      slot = kStatus187;
      break;
    case 0x1A6:
    case 0x184:
    case 0x185:
      slot = kStatus1A6;
      break;
    case 0x2A6:
      slot = kStatus2A6;
      break;
    case 0x326:
      slot = kStatus326;
      break;
    case 0x191:
      slot = kStatus191;
      break;
    case 0x291:
      slot = kStatus291;
      break;
    case 0x192:
      slot = kStatus192;
      break;
    case 0x212:
      slot = kStatus212;
      break;
    case 0x292:
      slot = kStatus292;
      break;
    case 0x18A:
      slot = kStatus18A;
      break;
    case 0x28A:
      slot = kStatus28A;
      break;
    case 0x20A:
      slot = kStatus20A;
      break;
    case 0x30A:
      slot = kStatus30A;
      break;
    case 0x226:
    case 0x204:
    case 0x205:
      slot = kStatus226;
      break;
    case 0x38A:
      slot = (m.msg[7] & 1) ? kStatus38A_1 : kStatus38A_0;
      m_agvErrorStatus = support::load_le16(m.msg);
      agvObstruction = (m.msg[7] & 2) != 0;
      break;
    default:
      break;
  }
  if (slot >= 0) m_status[slot] = m;
}

KVX_CAN_MSG CPalletLink::Status(StatusSlot slot) const {
  // The copy is made under the lock, so the caller never sees a frame half replaced by the receive
  // thread.
  std::lock_guard<std::mutex> lock(m_lock);
  return m_status[slot];
}

std::uint16_t CPalletLink::AgvErrorStatus() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_agvErrorStatus;
}

KVX_CAN_MSG CPalletLink::Reply() const { return m_request.Reply(); }

std::uint8_t CPalletLink::ReplyByte(int i) const { return m_request.Reply().msg[i]; }

// ------------------------------------------------------------------ attempts

bool CPalletLink::Transact(std::uint32_t waitMs, const CanRequest::Test& test) {
  if (!test) return false;  // every request names its answer: none takes any frame
  if (request.id == kBootCommand || request.id == kBootData) waitMs = bootWaitMs;
  // This is a single attempt; repeating is left to the callers. Because expectedId is cleared
  // afterwards, their loops set it again before each attempt.
  const bool answered = bool(m_request.Exchange(request, expectedId, waitMs, 1, test));
  expectedId = 0;
  return answered;
}

bool CPalletLink::Send() { return bool(CanRequest::Send(request)); }

void CPalletLink::FillRequest(std::uint32_t id, const std::uint8_t* bytes, std::uint8_t len) {
  // Starting from an empty message clears bytes left by a longer earlier request. The length is
  // not checked here and must not exceed the eight data bytes of a frame.
  request = KVX_CAN_MSG{};
  request.id = id;
  request.length = len;
  std::memcpy(request.msg, bytes, len);
}

// ------------------------------------------------------------------ command table

bool CPalletLink::Command(const pallet::vm::Request& command, std::uint32_t waitMs, int attempts, const Also& also) {
  std::lock_guard<std::recursive_mutex> one(m_requestLock);
  FillRequest(kVmRequest, command.Bytes(), command.Size());
  waitMs = std::max(waitMs, minAttemptWaitMs);
  // The command byte is always echoed; a request's own bytes are all it has.
  const std::size_t echoed = std::clamp<std::size_t>(command.Echoed(), 1, command.Size());
  const KVX_CAN_MSG sent = request;
  const CanRequest::Test counts = [also, sent, echoed](const KVX_CAN_MSG& m) {
    const bool ours = std::memcmp(m.msg, sent.msg, echoed) == 0 && (!also || also(m));
    return ours ? CanRequest::Take::kReply : CanRequest::Take::kPass;
  };
  for (int attempt = 0; attempt < attempts; ++attempt) {
    expectedId = kVmReply;
    if (Transact(waitMs, counts)) return true;
  }
  return false;
}

namespace {
bool Fail(const char* text) {
  LinkMessageBox(text);
  return false;
}
}  // namespace

// A write's answer echoes all the request's bytes (vm::Request::Echoed).

bool CPalletLink::WriteMemoryByte(std::uint16_t address, std::uint8_t value) {
  return Command(vm::WriteMemoryByte(address, value), 50, 10) || Fail("Unable to write memory");
}

bool CPalletLink::WriteEepromByte(std::uint16_t address, std::uint8_t value) {
  return Command(vm::WriteEepromByte(address, value), 50, 10) || Fail("Unable to write EEprom");
}

bool CPalletLink::WriteSerialNumber(std::uint32_t& value) {
  if (!Command(vm::WriteSerialNumber(value), 50, 10)) return false;
  const KVX_CAN_MSG m = Reply();
  value = support::load_be24(m.msg + 1);
  return true;
}

bool CPalletLink::WriteDate(std::uint8_t& dateByteA, std::uint8_t& dateByteB, std::uint16_t& year) {
  if (!Command(vm::WriteDate(dateByteA, dateByteB, year), 50, 10)) return Fail("Unable to write date");
  const KVX_CAN_MSG m = Reply();
  dateByteA = m.msg[1];
  dateByteB = m.msg[2];
  year = support::load_be16(m.msg + 3);
  return true;
}

bool CPalletLink::WriteModelCode(std::uint16_t& value) {
  if (!Command(vm::WriteModelCode(value), 50, 10)) return false;
  const KVX_CAN_MSG m = Reply();
  value = support::load_be16(m.msg + 1);
  return true;
}

bool CPalletLink::WriteWheelbase(std::uint8_t& value) {
  if (!Command(vm::WriteWheelbase(value), 50, 10)) return false;
  value = ReplyByte(1);
  return true;
}

bool CPalletLink::WriteTimer(std::uint8_t n, std::uint32_t hours) {
  return Command(vm::WriteTimer(n, hours), 50, 10) || Fail("Unable to write timer");
}

bool CPalletLink::WriteEeParameter(std::uint8_t index, double v, const truck::Binding& field) {
  truck::Binding held = field;
  held.word = field.word == truck::Word::kS16 ? truck::Word::kS16 : truck::Word::kU16;
  const truck::Checked checked = truck::checkWrite(held, v);
  if (!checked) return Fail(checked.refusal.c_str());
  const std::uint16_t value = std::uint16_t(checked.raw);
  return Command(vm::WriteEeParameter(index, value), 50, 10) || Fail("Unable to write EE parameter");
}

bool CPalletLink::EraseErrorLog() {
  if (Command(vm::EraseErrorLog(), 50, 10) && ReplyByte(1) == 1) return true;
  return Fail("Unable to erase error log");
}

bool CPalletLink::InitiateBoot() {
  Command(vm::InitiateBoot(), 600, 1);
  return true;
}

// Every read's reply echoes its command, and the address or index it names
// (the late answer of an earlier attempt, which may come while the next read
// waits, holds another one's bytes).

bool CPalletLink::ReadMemoryByte(std::uint16_t address, std::uint8_t& out) {
  if (!Command(vm::ReadMemoryByte(address), 80, 10)) return false;
  out = ReplyByte(3);
  return true;
}

bool CPalletLink::ReadEepromByte(std::uint16_t address, std::uint8_t& out) {
  if (!Command(vm::ReadEepromByte(address), 50, 10)) return Fail("Unable to read EEprom");
  out = ReplyByte(3);
  return true;
}

bool CPalletLink::ReadMemoryBlock(std::uint16_t address, std::uint8_t (&out)[5]) {
  if (!Command(vm::ReadMemoryBlock(address), 80, 10)) return Fail("Unable to read memory");
  const KVX_CAN_MSG m = Reply();
  std::memcpy(out, m.msg + 3, 5);
  return true;
}

bool CPalletLink::ReadSerialNumber(std::uint32_t& out) {
  if (!Command(vm::ReadSerialNumber(), 50, 10)) return false;
  const KVX_CAN_MSG m = Reply();
  out = support::load_be24(m.msg + 1);
  return true;
}

bool CPalletLink::ReadDate(std::uint8_t& dateByteA, std::uint8_t& dateByteB, std::uint16_t& year) {
  if (!Command(vm::ReadDate(), 50, 10)) return false;
  const KVX_CAN_MSG m = Reply();
  dateByteA = m.msg[1];
  dateByteB = m.msg[2];
  year = support::load_be16(m.msg + 3);
  return true;
}

bool CPalletLink::ReadModelCode(std::uint16_t& out) {
  if (!Command(vm::ReadModelCode(), 50, 10)) return false;
  const KVX_CAN_MSG m = Reply();
  out = support::load_be16(m.msg + 1);
  return true;
}

bool CPalletLink::ReadWheelbase(std::uint8_t& out) {
  if (!Command(vm::ReadWheelbase(), 50, 10)) return false;
  out = ReplyByte(1);
  return true;
}

bool CPalletLink::ReadSwitchInputs(std::uint8_t (&out)[7]) { return ReadBlock(vm::ReadSwitchInputs(), out); }

bool CPalletLink::ReadAnalogValues(std::uint8_t (&out)[7]) { return ReadBlock(vm::ReadAnalogValues(), out); }

bool CPalletLink::ReadAdaptrunBlock(int block, std::uint8_t (&out)[7]) {
  if (block < 0 || block >= kAdaptrunBlocks) return false;
  return ReadBlock(vm::ReadAdaptrunBlock(std::uint8_t(block)), out);
}

bool CPalletLink::ReadBlock(const pallet::vm::Request& read, std::uint8_t (&out)[7]) {
  // A block's reply echoes its command: the late reply of an earlier block
  // read holds that block's bytes.
  if (!Command(read, 50, 10)) return false;
  const KVX_CAN_MSG m = Reply();
  std::memcpy(out, m.msg + 1, 7);
  return true;
}

bool CPalletLink::ReadTimer(std::uint8_t n, std::uint32_t& hours) {
  if (!Command(vm::ReadTimer(n), 50, 10)) return Fail("Unable to read timer");
  const KVX_CAN_MSG m = Reply();
  hours = std::uint32_t(m.msg[4]) * 10000 + support::load_be16(m.msg + 1) / 4;
  return true;
}

bool CPalletLink::ReadAnalogInputs(std::uint8_t& out) {
  if (!Command(vm::ReadAnalogInputs(), 50, 10)) return Fail("Unable to read Analog Inputs");
  out = ReplyByte(1);
  return true;
}

bool CPalletLink::ReadEeParameter(std::uint8_t index, std::uint16_t& out) {
  if (!Command(vm::ReadEeParameter(index), 50, 10)) return Fail("Unable to read EE parameter");
  const KVX_CAN_MSG m = Reply();
  out = support::load_be16(m.msg + 2);
  return true;
}

bool CPalletLink::ReadErrorLog(std::uint8_t& index, std::uint16_t& a, std::uint16_t& b) {
  // The truck answers index 0 for an index it has no record for.
  const Also names = [index](const KVX_CAN_MSG& m) { return m.msg[1] == 0 || m.msg[1] == index; };
  if (Command(vm::ReadErrorLog(index), 50, 10, names)) {
    const KVX_CAN_MSG m = Reply();
    if (m.msg[1] == 0 || m.msg[1] == index) {
      index = m.msg[1];
      a = std::uint16_t(m.msg[5] * 256 + m.msg[2]);
      b = support::load_be16(m.msg + 3);
      return true;
    }
  }
  return Fail("Unable to read error log");
}

bool CPalletLink::ReadErrorLogEntry(std::uint8_t index, std::uint8_t (&out)[6]) {
  if (!Command(vm::ReadErrorLogEntry(index), 50, 10)) return false;
  const KVX_CAN_MSG m = Reply();
  std::memcpy(out, m.msg + 2, 6);
  return true;
}

bool CPalletLink::ReadMagicNumber(std::uint16_t& out) {
  if (!Command(vm::ReadMagicNumber(), 50, 10)) return Fail("Unable to read magic number");
  const KVX_CAN_MSG m = Reply();
  out = support::load_be16(m.msg + 1);
  return true;
}

bool CPalletLink::ResetDefaults() { return Command(vm::ResetDefaults(), 250, 10) || Fail("Unable to reset defaults"); }

bool CPalletLink::ReadSoftwareNumber(std::uint8_t (&out)[5]) {
  if (!Command(vm::ReadSoftwareNumber(), 50, 10)) return false;
  const KVX_CAN_MSG m = Reply();
  std::memcpy(out, m.msg + 1, 5);
  return true;
}

bool CPalletLink::ReadHardwareNumber(std::uint8_t (&out)[5]) {
  if (!Command(vm::ReadHardwareNumber(), 50, 10)) return Fail("Unable to read hardware number");
  const KVX_CAN_MSG m = Reply();
  std::memcpy(out, m.msg + 1, 5);
  return true;
}

bool CPalletLink::ReadHardwarePartNumber(std::uint8_t (&out)[4]) {
  if (!Command(vm::ReadHardwarePartNumber(), 50, 1)) return Fail("Unable to read hardware number");
  const KVX_CAN_MSG m = Reply();
  std::memcpy(out, m.msg + 1, 4);
  return true;
}

bool CPalletLink::StopAmpComm(bool stop) {
  return Command(vm::StopAmpComm(stop), 250, 10) || Fail("Unable to send stop amp comm");
}

bool CPalletLink::SendLearnWeight(std::uint32_t& step, std::uint32_t& weight, bool& flag) {
  if (!Command(vm::ReadLearnWeight(), 50, 5)) return false;
  const KVX_CAN_MSG m = Reply();
  step = m.msg[1];
  weight = support::load_le16(m.msg + 2);
  flag = m.msg[4] != 0;
  learnResult = support::load_le16(m.msg + 5);
  if (learnResult != 0) learnResultLatched = learnResult.load();
  if (learnStep < step) learnResultLatched = 0;
  learnStep = step;
  return true;
}

bool CPalletLink::ReadSteerLearnResult() { return Command(vm::ReadSteerLearnResult(), 50, 10); }

bool CPalletLink::ReadHeightLearnResult() { return Command(vm::ReadHeightLearnResult(), 50, 10); }

// Decides the manager's generation. It starts from 1 and puts 0xFF into the node's state as a
// marker; a heartbeat within 50 ms replaces the marker. Only without one is the hardware number
// read, and its first four bytes settle the question.
void CPalletLink::WaitHeartbeat() {
  vmGeneration = 1;
  hbStateNode48 = 0xFF;
  LinkSleep(50);
  if (hbStateNode48 != 0xFF) {
    vmGeneration = 2;
    return;
  }
  std::uint8_t number[5];
  if (ReadHardwareNumber(number) && truck::isMicroVmPartNumber(std::span<const std::uint8_t>(number, 4)))
    vmGeneration = 2;
}

// ------------------------------------------------------------------ boot loader

std::uint8_t CPalletLink::BootChecksum(const std::uint8_t* bytes, std::size_t n) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += bytes[i];
  // The checksum is the inverted low byte of the sum: 31 00 10 adds up to 0x41 and gives 0xBE.
  return std::uint8_t(~sum);
}

// The boot loader answers on 0x6D2; a second-generation vehicle manager's
// boot-up heartbeat (0x748 [00]) that comes while a boot frame waits ends the
// wait too. Only frames from after the send count.
bool CPalletLink::BootFrame(std::uint32_t id, const std::uint8_t* bytes, std::uint8_t len) {
  FillRequest(id, bytes, len);
  expectedId = kBootReply;
  const CanRequest::Test boot = [this](const KVX_CAN_MSG& m) {
    if (m.id == kBootReply || (m.id == 0x748 && m.msg[0] == 0)) {
      bootReplySeen = true;
      return CanRequest::Take::kReply;
    }
    return CanRequest::Take::kPass;
  };
  if (g_canHandle < 0 || !g_canReplyEvent) return false;
  // Two identifiers can end this wait, so it listens to any and lets the test choose. True
  // therefore means only that one of them came, and callers must still compare the reply's bytes.
  const bool answered = bool(m_request.Exchange(request, CanRequest::kAnyId, bootWaitMs, 1, boot));
  expectedId = 0;
  return answered;
}

bool CPalletLink::LoadRoutinesAt(std::uint16_t address) { return SendDownloadCommandBusy(0x66, address); }

bool CPalletLink::EraseUpTo(std::uint16_t lastAddress) { return SendDownloadCommand(0x78, lastAddress); }

bool CPalletLink::SetLoadAddress(std::uint16_t address) { return SendDownloadCommand(0x99, address); }

bool CPalletLink::SendDownloadCommand(std::uint8_t command, std::uint16_t value) {
  std::lock_guard<std::recursive_mutex> one(m_requestLock);
  std::uint8_t r[] = {command, 0, 0};
  support::store_be16(r + 1, value);
  const std::uint8_t sum = BootChecksum(r, 3);
  if (BootFrame(kBootCommand, r, 3)) {
    const KVX_CAN_MSG m = Reply();
    // The boot loader proves receipt by returning the checksum of the three bytes sent and
    // repeating the value.
    if (m.msg[0] == sum && m.msg[1] == r[1] && m.msg[2] == r[2]) return true;
  }
  return Fail("Unable to send download command");
}

bool CPalletLink::SendDownloadData(std::uint16_t& value, const std::uint8_t (&data)[8]) {
  std::lock_guard<std::recursive_mutex> one(m_requestLock);
  const std::uint8_t sum = BootChecksum(data, 8);
  if (BootFrame(kBootData, data, 8)) {
    const KVX_CAN_MSG m = Reply();
    if (m.msg[0] == sum) {
      // The caller's value is replaced by the number in the reply only when the checksum matches
      // the eight data bytes; on failure it stays as it was.
      value = support::load_be16(m.msg + 1);
      return true;
    }
  }
  return Fail("Unable to send download data");
}

bool CPalletLink::SendDownloadCommandBusy(std::uint8_t command, std::uint16_t value) {
  std::lock_guard<std::recursive_mutex> one(m_requestLock);
  std::uint8_t r[] = {command, 0, 0};
  support::store_be16(r + 1, value);
  const std::uint8_t sum = BootChecksum(r, 3);
  for (int busy = 0; busy <= maxBusyReplies; ++busy) {
    if (!BootFrame(kBootCommand, r, 3)) break;
    const KVX_CAN_MSG m = Reply();
    if (m.msg[0] == 0) continue;  // busy: send again
    if (m.msg[0] == sum && m.msg[1] == r[1] && m.msg[2] == r[2]) return true;
    break;
  }
  return Fail("Unable to send download command");
}

// The first call arms the wait; later calls wait on in it, so that nothing
// that comes between two calls is lost, and nothing from before the first is
// taken (a boot-up heartbeat of an earlier restart). The boot-up heartbeat
// sets bootReplySeen and leaves the wait armed; the boot loader's answer
// ends it.
bool CPalletLink::ArmBootReply() {
  if (!g_canReplyEvent) return false;
  // Zero means that no boot wait is armed. A changed arming count means that another request has
  // used m_request since, which ended the earlier wait, so it has to be armed anew.
  if (m_bootArming == 0 || m_bootArming != m_request.Armings()) {
    const CanRequest::Test boot = [this](const KVX_CAN_MSG& m) {
      if (m.id == kBootReply) {
        bootReplySeen = true;
        return CanRequest::Take::kReply;
      }
      if (m.id == 0x748 && m.msg[0] == 0) {
        bootReplySeen = true;
        return CanRequest::Take::kMore;
      }
      return CanRequest::Take::kPass;
    };
    if (!m_request.Listen(CanRequest::kAnyId, boot)) return false;
    m_bootArming = m_request.Armings();
    expectedId = kBootReply;
  }
  // A timeout leaves m_bootArming set, which is how the next call knows to go on with the same
  // wait.
  if (!m_request.Wait(10, true)) return false;
  m_bootArming = 0;
  expectedId = 0;
  return true;
}

// ------------------------------------------------------------------ SDO

bool CPalletLink::SdoExchange(std::uint8_t node, const sdo::Request& req, std::uint32_t waitMs, bool checkEcho,
                              bool checked) {
  std::lock_guard<std::recursive_mutex> one(m_requestLock);
  FillRequest(0x600u + node, req.Bytes(), req.Size());
  if (waitMs == 0) return Send() || Fail("Unable to send SDO");
  waitMs = std::max(waitMs, minSdoWaitMs);
  // An answer counts when it names the request's object; another is a late
  // one of an earlier request, passed over while the attempt waits on. A
  // checked request takes an abort, or a segment of the toggle asked, too.
  const KVX_CAN_MSG sent = request;
  const CanRequest::Test answers = [this, sent, checkEcho, checked](const KVX_CAN_MSG& m) {
    if (acceptAnySdoReply || !checkEcho || (checked && m.msg[0] == 0x80)) return CanRequest::Take::kReply;
    if (std::memcmp(m.msg + 1, sent.msg + 1, 3) == 0) return CanRequest::Take::kReply;
    const std::uint8_t r0 = sent.msg[0];
    if (checked && ((r0 == 0x60 && m.msg[0] < 0x10) || (r0 == 0x70 && (m.msg[0] & 0xF0) == 0x10)))
      return CanRequest::Take::kReply;
    return CanRequest::Take::kPass;
  };
  for (int attempt = 0; attempt < kSdoAttempts; ++attempt) {
    expectedId = 0x580u + node;
    if (!Transact(waitMs, answers)) continue;
    return !checked || acceptAnySdoReply || !checkEcho || Reply().msg[0] != 0x80;
  }
  return false;
}

bool CPalletLink::SdoRequest(std::uint8_t node, const sdo::Request& req, std::uint32_t waitMs, bool checkEcho) {
  return SdoExchange(node, req, waitMs, checkEcho, false);
}

bool CPalletLink::SdoRequestChecked(std::uint8_t node, const sdo::Request& req, std::uint32_t waitMs, bool checkEcho) {
  return SdoExchange(node, req, waitMs, checkEcho, true);
}

bool CPalletLink::SdoRequest(std::uint8_t node, const sdo::Request& req, std::uint8_t (&reply)[8], bool waitReply) {
  if (!SdoExchange(node, req, waitReply ? 50 : 0, true, false)) return false;
  if (waitReply) {
    const KVX_CAN_MSG m = Reply();
    std::memcpy(reply, m.msg, 8);
  }
  return true;
}

bool CPalletLink::SdoSegmentedUpload(std::uint8_t node, std::vector<std::uint8_t>& buffer) {
  std::lock_guard<std::recursive_mutex> one(m_requestLock);
  const KVX_CAN_MSG init = Reply();
  const std::uint32_t length = support::load_le32(init.msg + 4);
  buffer.clear();
  // A node may announce any length; the texts read this way are short.
  if (length > kMaxSegmentedUpload) return Fail("Unable to read.");
  buffer.reserve(length);
  bool toggle = false, complete = false, excess = false;
  while (!complete) {
    if (!SdoRequestChecked(node, sdo::UploadSegment(toggle), 500, true)) return false;
    const KVX_CAN_MSG m = Reply();
    const unsigned n = (m.msg[0] >> 1) & 7;
    const std::size_t count = 7 - n;
    if (buffer.size() + count > length) {
      excess = true;  // the bytes beyond the announced length are not stored
      break;
    }
    buffer.insert(buffer.end(), m.msg + 1, m.msg + 1 + count);
    toggle = !toggle;
    complete = (m.msg[0] & 1) != 0;
  }
  if (excess || buffer.size() != length) {
    buffer.clear();
    return Fail("Unable to read.");
  }
  return true;
}

// ------------------------------------------------------------------ block transfers

bool CPalletLink::SdoBlockSegment(std::uint8_t node, const sdo::Request& segment) {
  std::lock_guard<std::recursive_mutex> one(m_requestLock);
  const std::uint8_t sequence = segment[0];
  FillRequest(0x600u + node, segment.Bytes(), segment.Size());
  if (sequence != 0x7F && !(sequence & 0x80)) return Send();
  expectedId = 0x580u + node;
  // The sub-block's acknowledgement, or an abort.
  const CanRequest::Test ack = [](const KVX_CAN_MSG& m) {
    return m.msg[0] == 0xA2 || m.msg[0] == 0x80 ? CanRequest::Take::kReply : CanRequest::Take::kPass;
  };
  if (!Transact(blockAckWaitMs, ack)) return false;
  const KVX_CAN_MSG m = Reply();
  return m.msg[0] == 0xA2 && m.msg[1] == (sequence & 0x7F);
}

void CPalletLink::DisarmBlock() {
  // The receive thread holds m_lock while it stores a segment, so once the lock is obtained here
  // no copy is still under way.
  std::lock_guard<std::mutex> lock(m_lock);
  m_request.Disarm();
  blockActive = false;
  expectedId = 0;
  m_blockWritePtr = nullptr;
}

bool CPalletLink::SdoBlockUploadReceive(std::uint8_t node, const sdo::Request& release, std::uint8_t& lastSeq,
                                        std::uint8_t* destination, int& unusedBytes) {
  std::lock_guard<std::recursive_mutex> one(m_requestLock);
  if (!g_canReplyEvent) return false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_blockWritePtr = destination;
    m_blockSegCount = 0;
    m_blockLastSeen = false;
    blockActive = true;
  }
  expectedId = 0x580u + node;
  // The segments of one block (on the receive thread, m_lock held): those in
  // sequence are stored; the block ends with its last segment, its 127th or
  // one out of sequence.
  const CanRequest::Test segment = [this](const KVX_CAN_MSG& m) {
    const unsigned s = m.msg[0] & 0x7F;
    if (!blockActive || s != unsigned(m_blockSegCount) + 1 || m_blockWritePtr == nullptr) {
      blockActive = false;
      return CanRequest::Take::kReply;
    }
    ++m_blockSegCount;
    std::memcpy(m_blockWritePtr, m.msg + 1, 7);
    m_blockWritePtr += 7;
    if (m.msg[0] & 0x80) {
      blockActive = false;
      m_blockLastSeen = true;
      return CanRequest::Take::kReply;
    }
    if (s == 127) {
      blockActive = false;
      return CanRequest::Take::kReply;
    }
    return CanRequest::Take::kMore;
  };
  FillRequest(0x600u + node, release.Bytes(), release.Size());
  if (!m_request.Post(request, 0x580u + node, segment) || !m_request.Wait(blockReceiveWaitMs)) {
    // Disarmed under the lock: a late segment must not be written into a
    // buffer the caller may have freed, nor a later reply taken for one.
    DisarmBlock();
    return false;
  }
  expectedId = 0;
  bool last;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    lastSeq = m_blockSegCount;
    last = m_blockLastSeen;
    m_blockWritePtr = nullptr;
  }
  if (!last) return true;
  if (!SdoRequest(node, sdo::BlockUploadAck(lastSeq, 0x7F), 1000, false)) return false;
  const KVX_CAN_MSG end = Reply();
  if (end.msg[0] == 0x80) return false;
  unusedBytes = (end.msg[0] >> 2) & 7;
  return SdoRequest(node, sdo::BlockUploadEnd(), 0, true);
}

bool CPalletLink::DownloadSubBlocks(std::uint8_t node, const std::uint8_t* data, std::size_t size, unsigned pacingMs,
                                    LinkProgress* progress, std::uint8_t& unusedInLast) {
  std::size_t remaining = size;
  std::size_t pos = 0;
  int position = 0;
  auto step = [&](std::size_t n) {
    position += int(n);
    if (progress) progress->SetPos(position);
  };
  while (remaining > 0) {
    if (remaining > kSubBlock) {
      step(kSubBlock);
      for (int seq = 1; seq <= 127; ++seq) {
        if (!SdoBlockSegment(node, sdo::BlockSegment(std::uint8_t(seq), false, data + pos))) return false;
        pos += 7;
        LinkSleep(pacingMs);
      }
      remaining -= kSubBlock;
    } else {
      step(remaining);
      const std::size_t k = (remaining + 6) / 7;
      for (std::size_t seq = 1; seq <= k; ++seq) {
        const std::size_t n = std::min<std::size_t>(7, size - pos);
        const bool lastSeg = seq == k;
        if (!SdoBlockSegment(node, sdo::BlockSegment(std::uint8_t(seq), lastSeg, data + pos, n))) return false;
        pos += n;
        LinkSleep(lastSeg ? 1 : pacingMs);
      }
      unusedInLast = std::uint8_t(7 * k - remaining);
      remaining = 0;
    }
  }
  return true;
}

// ------------------------------------------------------------------ NMT

namespace {
void Nmt(CPalletLink& link, std::uint8_t command, std::uint8_t node) {
  KVX_CAN_MSG m{};
  // Identifier 0 is the CANopen network management command, which no node answers; hence the
  // callers' fixed pauses. The frame is built locally, leaving the shared request untouched.
  m.id = 0;
  m.length = 2;
  m.msg[0] = command;
  m.msg[1] = node;
  CanRequest::Send(m);
}
}  // namespace

bool CPalletLink::WaitAmplifierHeartbeat() {
  for (int i = 0; i < 100; ++i) {
    const std::uint8_t s = hbStateNode26;
    // These are the CANopen heartbeat states pre-operational (0x7F) and operational (5). The loop
    // allows about 100 * 50 ms = 5 seconds.
    if (s == 0x7F || s == 5) return true;
    LinkSleep(50);
  }
  return false;
}

bool CPalletLink::ResetNode(std::uint8_t node) {
  std::lock_guard<std::recursive_mutex> one(m_requestLock);
  Nmt(*this, 0x81, node);
  LinkSleep(200);
  // The old state is cleared only after the pause, so a heartbeat from before the reset cannot
  // pass for the restart. The wait watches node 0x26, whichever node was given.
  hbStateNode26 = 0;
  if (WaitAmplifierHeartbeat()) return true;
  return Fail("Amplifier not restated");
}

void CPalletLink::EnterPreOperational(std::uint8_t node) {
  std::lock_guard<std::recursive_mutex> one(m_requestLock);
  Nmt(*this, 0x80, node);
  LinkSleep(200);
}

void CPalletLink::StopNode(std::uint8_t node) {
  std::lock_guard<std::recursive_mutex> one(m_requestLock);
  Nmt(*this, 0x02, node);
  LinkSleep(200);
}

// ------------------------------------------------------------------ other

bool CPalletLink::WaitForFrame(std::uint32_t identifier, std::uint32_t waitMs, std::uint32_t& value) {
  std::lock_guard<std::recursive_mutex> one(m_requestLock);
  if (!g_canReplyEvent) return false;
  expectedId = identifier;
  // Nothing is sent: this waits for a frame the truck transmits by itself. On a timeout value
  // keeps its content.
  const bool seen = bool(m_request.Await(identifier, waitMs));
  expectedId = 0;
  if (!seen) return false;
  const KVX_CAN_MSG m = Reply();
  value = support::load_le32(m.msg + 4);
  return true;
}

bool CPalletLink::ReadObject(std::uint8_t node, std::uint16_t index, std::uint8_t sub) {
  return SdoRequest(node, sdo::Upload({index, sub}), 50, true);
}

bool CPalletLink::ReadAmpRevision(std::uint8_t node, std::string& kind) {
  std::lock_guard<std::recursive_mutex> one(m_requestLock);
  if (ReadObject(node, 0x1018, 3)) {
    const KVX_CAN_MSG m = Reply();
    // Revision bytes 2 and 0 mean kind "F". Anything else, silence included, leads to a second
    // read, where a 1 or an abort goes on to the probe of 0x3FFF.
    if (m.msg[4] == 2 && m.msg[5] == 0) {
      kind = "F";
      return true;
    }
  }
  if (ReadObject(node, 0x1018, 3)) {
    const KVX_CAN_MSG m = Reply();
    if (m.msg[4] == 1 || m.msg[0] == 0x80) {
      // ReadObject is true for any matching reply, aborts included, so "N" means that the node
      // stayed silent on this object.
      kind = ReadObject(node, 0x3FFF, 0) ? "E" : "N";
      return true;
    }
  }
  kind = "0";
  return false;
}

bool CPalletLink::ReadAmpVersion(std::uint8_t node, std::string& text) {
  std::lock_guard<std::recursive_mutex> one(m_requestLock);
  if (!ReadObject(node, 0x346A, 0)) return false;
  KVX_CAN_MSG m = Reply();
  const int major = support::load_le16(m.msg + 4);
  if (!ReadObject(node, 0x346B, 0)) return false;
  m = Reply();
  const int minor = support::load_le16(m.msg + 4);
  char buf[32];
  // Major 3 and minor 2 give "03.2": the major part is padded to two digits and the minor is not.
  std::snprintf(buf, sizeof buf, "%02d.%1d", major, minor);
  text = buf;
  return true;
}

bool CPalletLink::ReadText(std::uint8_t node, std::uint16_t index, std::string& text) {
  std::lock_guard<std::recursive_mutex> one(m_requestLock);
  // This text remains when the node does not answer, so a caller can show it without checking the
  // result.
  text = "????";
  if (!ReadObject(node, index, 0)) return false;
  text.clear();
  const KVX_CAN_MSG m = Reply();
  // The low two bits at 1 mean a transfer with a stated size whose data is not in this frame. The
  // segmented read must follow directly, as it takes the length from this same reply.
  if ((m.msg[0] & 3) == 1) {
    std::vector<std::uint8_t> buffer;
    const bool ok = SdoSegmentedUpload(node, buffer);
    text.assign(buffer.begin(), buffer.end());
    return ok;
  }
  // Short data sits in the reply itself, with bits 2 and 3 counting the unused bytes: 0x4B gives
  // 2, so bytes 4 and 5 are the text.
  const unsigned n = (m.msg[0] >> 2) & 3;
  for (unsigned i = 4; i <= 7 - n; ++i) text += char(m.msg[i]);
  return true;
}

bool CPalletLink::ReadVehicleName(std::uint8_t node, std::string& text) { return ReadText(node, 0x20A3, text); }

bool CPalletLink::ReadAmpSoftwareVersion(std::uint8_t node, std::string& text) { return ReadText(node, 0x100A, text); }

bool CPalletLink::ReadFAmpVersion(std::uint8_t node, std::string& text) {
  std::lock_guard<std::recursive_mutex> one(m_requestLock);
  int v[3];
  // The three parts of the version lie in subindexes 2, 3 and 6, in that order, and only the
  // lowest byte of each is used: 1, 4 and 0 give "1.4.0".
  const std::uint8_t subs[3] = {2, 3, 6};
  for (int i = 0; i < 3; ++i) {
    if (!ReadObject(node, 0x2011, subs[i])) return false;
    v[i] = ReplyByte(4);
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d.%d.%d", v[0], v[1], v[2]);
  text = buf;
  return true;
}

bool CPalletLink::ReadAmpSerial(std::uint8_t node, std::string& text) {
  std::lock_guard<std::recursive_mutex> one(m_requestLock);
  if (!ReadObject(node, 0x6510, 0xA9)) return false;
  // The first reply must be copied out before the second read replaces it.
  const KVX_CAN_MSG first = Reply();
  if (!ReadObject(node, 0x6510, 0xAA)) return false;
  const KVX_CAN_MSG second = Reply();
  const int a = first.msg[6], b = first.msg[4], c = second.msg[6];
  // Three zeros count as no number at all and return false with text unchanged. Otherwise 1, 2 and
  // 3 give "V123".
  if (a == 0 && b == 0 && c == 0) return false;
  char buf[32];
  std::snprintf(buf, sizeof buf, "V%d%d%d", a, b, c);
  text = buf;
  return true;
}

bool CPalletLink::ReadTimVersion(std::uint8_t node, std::string& text) {
  std::lock_guard<std::recursive_mutex> one(m_requestLock);
  if (!ReadObject(node, 0x1018, 3)) return false;
  const KVX_CAN_MSG m = Reply();
  // Each half of the byte is one decimal digit, so 0x25 reads as 25. Bytes 0x01 and 0x25 give
  // "1.25", while a low part of 0x05 gives "1.5" because no zero is padded.
  auto bcd = [](std::uint8_t x) { return (x >> 4) * 10 + (x & 0x0F); };
  const int hi = bcd(m.msg[6]), lo = bcd(m.msg[4]);
  if (hi == 0 && lo == 0) return false;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d.%d", hi, lo);
  text = buf;
  return true;
}
