#include "truck/brand/Durnak.h"
#include "support/ByteOrder.h"

#include <algorithm>
#include <cstring>

#include "truck/DeviceContract.h"
#include "truck/LinkGlobals.h"
#include <truck/tables/binding.h>
#include <truck/tables/defs.h>

int TruckYearOfManufacture = -1;
int TruckGearRatio = 220;
int AlarmActive = 0;
bool LegacyVmSoftware = false;
std::string SelectedModelCode;

namespace {

struct StateName {
  std::uint8_t state;
  const char* text;
};
constexpr StateName kStates[] = {
    {9, "Not Detected"}, {0, "Bootup"}, {4, "Stopped"}, {5, "Operational"}, {127, "Pre Operational"}};

// Rounds of a performance-mode switch before it gives up.
constexpr int kModeRounds = 10;
// The time the vehicle manager takes to switch the mode after the write,
// and the pause between two read-backs of it in that time.
constexpr unsigned kModeTakenMs = 200;
constexpr unsigned kModeReadBackStepMs = 20;

template <class Row, class Def, std::size_t N>
void rebuild(std::array<Row, N>& rows, const std::array<Def, N>& defs) {
  for (std::size_t i = 0; i < N; ++i) rows[i] = Row(defs[i]);
}

}  // namespace

CDurnak::CDurnak(truck::Tables& t) : tables(t) {
  // Each connection starts from the definitions: an adaptation made for an
  // earlier truck must not carry over to this one.
  rebuild(tables.TruckConfigParams, truck::defs::TruckConfigParams);
  rebuild(tables.TractionLphParams, truck::defs::TractionLphParams);
  rebuild(tables.LiftLphParams, truck::defs::LiftLphParams);
  rebuild(tables.HydraulicLphParams, truck::defs::HydraulicLphParams);
  nodes[2].name = "Traction Amplifier";
  nodes[3].name = "Traction Slave";
  nodes[4].name = "Durezev Adudaze";
  nodes[5].name = "Lift Amplifier";
  nodes[8].name = "Armrest";
  nodes[9].name = "Hydraulic Control";
  nodes[12].name = "Operator Display";
}

// ------------------------------------------------------------------ wire layer

// The identifier awaited (the request's own test of an answer is Answers).
void CDurnak::Arm(std::uint32_t replyId) { awaitedReplyId.store(replyId, std::memory_order_release); }

// An abort answers any request for its object; otherwise the answer's
// command specifier must be the one of the request's kind, and the answers
// to an initiate name the request's object. A late answer to an earlier
// request (another object, or an initiate's answer while a segment is
// awaited) fails this and is dropped.
bool CDurnak::Answers(const KVX_CAN_MSG& m, std::uint32_t answer) {
  const std::uint32_t kind = answer >> 24;
  if (kind == kAnyAnswer) return true;
  const bool names = support::load_le24(m.msg + 1) == (answer & 0xFFFFFFu);
  const unsigned specifier = m.msg[0] >> 5;
  if (specifier == 4) return names;
  switch (kind) {
    case kUploadAnswer:
      return specifier == 2 && names;
    case kDownloadAnswer:
      return specifier == 3 && names;
    default:
      return specifier == 0;
  }
}

// The time-out is measured in the system tick (the request's): a wait that
// ends before the tick has moved on by ms (a tick that a test paces) goes on
// for the rest.
bool CDurnak::WaitReply(int ms) {
  const CanRequest::Result r = request_.Wait(DWORD(std::max(ms, 0)));
  awaitedReplyId.store(0, std::memory_order_release);
  if (!r) return false;
  replyFrame = request_.Reply();
  return true;
}

bool CDurnak::PostRequest(const KVX_CAN_MSG& frame, std::uint32_t replyId) {
  Arm(replyId);
  if (request_.Post(frame, replyId)) return true;
  awaitedReplyId.store(0, std::memory_order_release);
  return false;
}

bool CDurnak::Request(int node, const sdo::Request& request, sdo::Object object, std::uint32_t kind, bool wait,
                      int waitMs) {
  if (g_canHandle < 0) return false;
  const KVX_CAN_MSG frame = SdoFrame(0x600u + unsigned(node), request);
  const std::uint32_t answer = kind << 24 | std::uint32_t(object.sub) << 16 | object.index;
  const std::uint32_t replyId = 0x580u + unsigned(node);
  Arm(replyId);
  const auto answers = [answer](const KVX_CAN_MSG& m) {
    return Answers(m, answer) ? CanRequest::Take::kReply : CanRequest::Take::kPass;
  };
  if (!request_.Post(frame, replyId, answers)) {
    awaitedReplyId.store(0, std::memory_order_release);
    return false;
  }
  if (kind == kSegmentAnswer) return true;
  if (!wait) {
    // Nothing waits for the answer: it finds nobody awaiting it.
    request_.Disarm();
    awaitedReplyId.store(0, std::memory_order_release);
    return true;
  }
  if (!WaitReply(waitMs)) return false;
  if (replyFrame.msg[0] == 0x80) return false;
  if (support::load_le16(replyFrame.msg + 1) != object.index || replyFrame.msg[3] != object.sub) return false;
  return true;
}

// The initiate's value bytes are reserved and sent as zero.
bool CDurnak::SdoUpload(int node, sdo::Object object) {
  return Request(node, sdo::Upload(object), object, kUploadAnswer, true, 100);
}

// No size indicated: a node takes all four value bytes for the value.
bool CDurnak::SdoDownload(int node, sdo::Object object, std::uint32_t value, bool wait) {
  return Request(node, sdo::DownloadUnsized(object, value), object, kDownloadAnswer, wait, 500);
}

// The request names the object in its reserved bytes, as the brand nodes have
// always been asked (a node that refuses the segment names that object in its
// abort); the rest are zero.
bool CDurnak::SdoUploadSegment(int node, sdo::Object object) {
  return Request(node, sdo::UploadSegmentOf(object, false), object, kSegmentAnswer, false, 0);
}

bool CDurnak::SendNmt(int node, std::uint8_t command) {
  KVX_CAN_MSG f{};
  f.id = 0;
  f.length = 2;
  f.msg[0] = command;
  f.msg[1] = std::uint8_t(node);
  return bool(CanRequest::Send(f));
}

void CDurnak::OnCanMessage(const KVX_MSG* msg) {
  KVX_CAN_MSG m;
  std::memcpy(&m, msg->payload, sizeof m);
  if (request_.Offer(m)) return;
  // A frame of the awaited identifier that is no answer (a late one of an
  // earlier request) is dropped.
  const std::uint32_t awaited = awaitedReplyId.load(std::memory_order_acquire);
  if (awaited != 0 && m.id == awaited) return;
  if (ampTransfer.load(std::memory_order_relaxed) && m.id >= 0x7B0 && m.id <= 0x7BF) return;
  if ((m.id & 0x700) == 0x700) {
    const unsigned node = m.id & 0xF;
    nodes[node].nmtState.store(m.msg[0], std::memory_order_relaxed);
    if (node == 8) armrestPresent.store(true, std::memory_order_relaxed);
    return;
  }
  for (int i = 0; i < 11; ++i) {
    if (m.id == kPdoIds[i]) {
      std::lock_guard<std::mutex> lock(pdoLock_);
      pdoFrames_[std::size_t(i)] = m;
      return;
    }
  }
}

KVX_CAN_MSG CDurnak::pdoFrame(int i) const {
  std::lock_guard<std::mutex> lock(pdoLock_);
  return pdoFrames_[std::size_t(std::clamp(i, 0, 10))];
}

// ------------------------------------------------------------------ parameter layer

int CDurnak::ReadParameter(int node, std::uint16_t index, std::uint8_t sub, std::int32_t* out) {
  for (int i = 0; i < 10; ++i) {
    if (SdoUpload(node, {index, sub})) {
      const std::uint8_t* d = replyFrame.msg;
      *out = std::int32_t(support::load_le32(d + 4));
      return 1;
    }
  }
  LinkMessageBox("Unable to read a parameter from " + nodes[std::size_t(node) & 15].name);
  return 0;
}

void CDurnak::WriteParameter(int node, std::uint16_t index, std::uint8_t sub, double value, bool wait) {
  const truck::Checked checked = truck::checkBrandWrite(tables, node, index, sub, value);
  if (!checked) {
    LinkMessageBox(checked.refusal, LINK_MB_ICONSTOP);
    throw WriteEx{};
  }
  for (int i = 0; i < 10; ++i)
    if (SdoDownload(node, {index, sub}, std::uint32_t(checked.raw), wait)) return;
  LinkMessageBox("Unable to write parameters,\nCheck connections or try a truck re-key", LINK_MB_ICONSTOP);
  throw WriteEx{};
}

bool CDurnak::ReadObjectBytes(int node, std::uint16_t index, std::uint8_t sub, char* buffer, std::size_t length,
                              std::size_t bufferSize) {
  if (bufferSize == 0) return false;
  // At most `length` bytes, and never more than the buffer holds with its terminator.
  const std::size_t limit = std::min({length, std::size_t(11), bufferSize - 1});
  bool ok = false;
  for (int i = 0; i < 10 && !ok; ++i) ok = SdoUpload(node, {index, sub});
  if (!ok) return false;
  std::size_t n = std::min<std::size_t>(4, limit);
  std::memcpy(buffer, &replyFrame.msg[4], n);
  if (length > 4) {
    bool got = false;
    for (int i = 0; i < 10 && !got; ++i) got = SdoUploadSegment(node, {index, sub}) && WaitReply(100);
    // An abort is no segment: a node that answered a try late has moved its
    // toggle on and refuses the next try. Its bytes (the object's index and
    // the abort code) would be taken for text: a vehicle manager's variant
    // read so names no truck type, and the setup dialog then never reads the
    // truck. The read fails instead, and its caller asks again.
    if (!got || replyFrame.msg[0] >> 5 == 4) return false;
    const std::size_t more = limit > 4 ? limit - 4 : 0;
    std::memcpy(buffer + 4, &replyFrame.msg[1], more);
    n += more;
  }
  buffer[n] = '\0';
  return true;
}

std::string CDurnak::ReadStringObject(int node) {
  const std::uint16_t index = node == 12 ? 0x2006 : 0x100A;
  const std::uint8_t sub = node == 12 ? 1 : 0;
  for (int i = 0; i < 5; ++i) {
    if (SdoUpload(node, {index, sub})) {
      std::string s;
      for (int b = 4; b < 8; ++b) s.push_back(char(replyFrame.msg[b]));
      return s;
    }
  }
  return {};
}

bool CDurnak::ReadDeviceName(char* buffer, std::size_t bufferSize) {
  return ReadObjectBytes(4, 0x1008, 0, buffer, 6, bufferSize);
}

std::string CDurnak::ReadHardwareVersion(int node) {
  if (node < 2 || node > 5) return {};
  char buffer[12] = {};
  if (!ReadObjectBytes(node, 0x1009, 0, buffer, node == 4 ? 6 : 4, sizeof buffer)) return {};
  return buffer;
}

std::int32_t CDurnak::ReadMeter(int node) {
  if (node != 2 && node != 5) return 0;
  std::int32_t v = 0;
  if (!ReadParameter(node, 0x2300, 0, &v)) {
    LinkMessageBox("Unable to read meter, try a truck re-key", LINK_MB_ICONSTOP);
    return 0;
  }
  return v;
}

bool CDurnak::UpdateNodeStateText() {
  bool changed = false;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i == 3 || nodes[i].name.empty()) continue;
    const std::uint8_t state = nodes[i].nmtState.load(std::memory_order_relaxed);
    for (const StateName& s : kStates) {
      if (s.state == state && nodes[i].stateText != s.text) {
        nodes[i].stateText = s.text;
        changed = true;
      }
    }
    nodes[i].nmtState.store(9, std::memory_order_relaxed);
  }
  return changed;
}

void CDurnak::SetPerformanceMode(int mode) {
  std::int32_t readBack = 0;
  for (int round = 0; readBack != mode; ++round) {
    if (round == kModeRounds) {
      // A truck that takes the write but keeps another mode: without a
      // bound this loop would never end.
      LinkMessageBox("Unable to set performance mode, try a truck re-key", LINK_MB_ICONSTOP);
      throw WriteEx{};
    }
    WriteParameter(4, 0x2004, 7, mode, true);
    // The vehicle manager takes the mode within kModeTakenMs of the write:
    // its read-back ends the wait as soon as it shows the mode, and one that
    // still shows another at the end of that time has the mode written again.
    bool read = false;
    for (unsigned waited = 0;; waited += kModeReadBackStepMs) {
      read = ReadParameter(4, 0x2004, 7, &readBack);
      if (!read || readBack == mode || waited >= kModeTakenMs) break;
      LinkSleep(kModeReadBackStepMs);
    }
    if (!read) {
      LinkMessageBox("Unable to read parameter for performance mode, try a truck re-key", LINK_MB_ICONSTOP);
      break;
    }
  }
  LinkSleep(500);
}

void CDurnak::RestartNode(int node) {
  SdoDownload(node, {0x2005, 2}, kBrandRestartSignature, false);
  LinkSleep(500);
  nodes[std::size_t(node) & 15].nmtState.store(9);
}

void CDurnak::StoreParameters(int node) { WriteParameter(node, 0x1010, 1, std::int32_t(kCanopenStoreSignature), true); }

void CDurnak::RestoreParameters(int node) {
  WriteParameter(node, 0x1011, 1, std::int32_t(kCanopenRestoreSignature), true);
}

void CDurnak::StoreArmrestParameters() { WriteParameter(8, 0x2005, 4, std::int32_t(kCanopenStoreSignature), true); }

void CDurnak::SendNmtAndWait(int node, std::uint8_t command) {
  SendNmt(node, command);
  LinkSleep(1000);
}

bool CDurnak::WaitDeviceOperational(int node) {
  LinkProgress& progress = CurrentLinkProgress();
  progress.Open("Testing...", "Waiting for device to be operational...");
  bool result = false;
  for (int count = 0;; count += 2) {
    const std::uint8_t s = nodes[std::size_t(node) & 15].nmtState.load();
    if (s == 127 || s == 5) {
      result = true;
      break;
    }
    if (count == 200) {
      if (LinkMessageBox("Device not yet operational", DURNAK_MB_RETRYCANCEL) != DURNAK_IDRETRY) break;
      RestartNode(4);
    }
    if (count > 400) {
      LinkMessageBox("Device not yet operational");
      break;
    }
    LinkSleep(100);
  }
  progress.Close();
  return result;
}

bool CDurnak::WaitTruckOperational() {
  nodes[4].nmtState.store(9);
  nodes[12].nmtState.store(9);
  LinkProgress& progress = CurrentLinkProgress();
  progress.Open("Waiting...", "Waiting for truck to be operational...");
  bool result = false;
  for (int polls = 0;; ++polls) {
    if (nodes[4].nmtState.load() == 5 && nodes[12].nmtState.load() == 5) {
      result = true;
      break;
    }
    if (polls >= 1500) {
      if (LinkMessageBox("Truck not operational\nTo try again, Re-key then select OK\nTo abort select cancel",
                         LINK_MB_OKCANCEL) != LINK_IDOK)
        break;
      polls = 0;
      if (g_canLinkStatus.load() != 0) {
        CloseCanChannel();
        OpenCanChannel(0, this);
        LinkSleep(2000);
      }
    }
    LinkSleep(10);
  }
  progress.Close();
  return result;
}

float TravelSpeedMaximum(int truckType, int batteryType, int gearRatio) {
  float f;
  switch (truckType) {
    case 13:
      f = 8.0f;
      break;
    case 14:
      f = 9.0f;
      break;
    case 15:
      f = 8.6f;
      break;
    case 16:
      f = 9.5f;
      break;
    default:
      f = batteryType == 2 ? 10.2f : 8.8f;
      break;
  }
  return float(gearRatio) * f / 18.63f + 0.9f;
}
