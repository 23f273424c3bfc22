#include "truck/pallet/PalletLearns.h"

#include "truck/LinkGlobals.h"
#include "truck/pallet/PalletLink.h"
#include "support/ByteOrder.h"

namespace pallet {

namespace {

bool WideWindowModel(std::uint16_t model) {
  return model == 0x904E || model == 0x915A || model == 0x905B || model == 0x9064 || model == 0x906B;
}

enum class Sdo { kOk, kNoReply, kAbort };

// One expedited transfer to the steer amplifier, the echo checked; an
// abort reply is never a success.
Sdo Transfer(CPalletLink& link, const sdo::Request& request, std::int32_t* value) {
  if (!link.SdoRequest(kSteerNode, request, 50, true)) return Sdo::kNoReply;
  const KVX_CAN_MSG reply = link.Reply();
  // An abort echoes the object too, so the link takes it as the reply.
  if (reply.msg[0] & 0x80) return Sdo::kAbort;
  if (value) *value = std::int32_t(support::load_le32(reply.msg + 4));
  return Sdo::kOk;
}

Sdo Read(CPalletLink& link, std::uint16_t index, std::uint8_t sub, std::int32_t& value) {
  return Transfer(link, sdo::Upload({index, sub}), &value);
}

Sdo Write(CPalletLink& link, std::uint16_t index, std::uint8_t sub, std::uint32_t value) {
  return Transfer(link, sdo::DownloadUnsized({index, sub}, value), nullptr);
}

bool WriteChecked(CPalletLink& link, std::uint16_t index, std::uint8_t sub, std::uint32_t value) {
  switch (Write(link, index, sub, value)) {
    case Sdo::kOk:
      return true;
    case Sdo::kNoReply:
      LinkMessageBox("Unable to write, Check connection and retry learn");
      return false;
    case Sdo::kAbort:
      LinkMessageBox("Write abort error - Unable to learn");
      return false;
  }
  return false;
}

// Eight readings of one handle input; false (reported) on a failed read.
bool ReadInput(CPalletLink& link, std::uint16_t model, std::uint8_t sub, bool& found, std::int32_t& m) {
  std::vector<std::int32_t> readings;
  for (int i = 0; i < 8; ++i) {
    std::int32_t v = 0;
    switch (Read(link, 0x2400, sub, v)) {
      case Sdo::kOk:
        readings.push_back(v);
        break;
      case Sdo::kNoReply:
        LinkMessageBox("Unable to Read, Check connection and retry learn");
        return false;
      case Sdo::kAbort:
        LinkMessageBox("Read abort error - Unable to learn");
        return false;
    }
  }
  // Eight good transfers without one accepted value still return true, with found false and m
  // unchanged. The caller can thus tell a range problem from a link problem.
  found = SmallestAccepted(model, readings, m);
  return true;
}

}  // namespace

bool SteerInputAccepted(std::uint16_t model, std::int32_t v) {
  // These models accept two separate bands, ends included: 2000 and 3600 pass, 3000 does not. The
  // other models have the single band below, where 2000 passes and 3600 does not.
  if (WideWindowModel(model)) return (v >= 1750 && v <= 2250) || (v >= 3500 && v <= 4000);
  return v >= 256 && v <= 2250;
}

bool SmallestAccepted(std::uint16_t model, const std::vector<std::int32_t>& readings, std::int32_t& m) {
  bool found = false;
  for (std::int32_t v : readings) {
    if (!SteerInputAccepted(model, v)) continue;
    // Refused readings never reach this comparison, and m is not read before the first accepted
    // one. With the single band, readings of 240, 900 and 870 give 870.
    if (!found || v < m) m = v;
    found = true;
  }
  return found;
}

// The product is formed in 64 bits because 32 signed bits overflow from an upper value of 32768.
// The division drops the fraction: 6000 gives 39321.
std::uint32_t ScaledUpperLimit(std::int32_t upper) { return std::uint32_t(std::int64_t(upper) * 65536 / 10000); }

bool TruckRunsSteerLearn(std::uint16_t model) { return model == 0x905D || model == 0x9171; }

bool WriteScaledUpperLimit(CPalletLink& link, std::uint32_t value) {
  // Subindex 2 is written only after subindex 1 has accepted 702. A failure shows no message here;
  // LearnSteer reports it.
  return Write(link, 0x3010, 1, 702) == Sdo::kOk && Write(link, 0x3010, 2, value) == Sdo::kOk;
}

bool LearnSteer(CPalletLink& link, std::uint16_t model) {
  LinkMessageBox("Handle must be upright with no force applied");
  bool found1 = false, found2 = false;
  std::int32_t m1 = 0, m2 = 0;
  if (!ReadInput(link, model, 1, found1, m1)) return false;
  if (found1 && !ReadInput(link, model, 2, found2, m2)) return false;
  if (!found1 || !found2) {
    LinkMessageBox("Values out of range - Unable to learn");
    return false;
  }
  const std::int32_t lower = m1 - m2, upper = m1 + m2;
  if (!WriteChecked(link, 0x2401, 1, std::uint32_t(lower))) return false;
  // Example: m1 = 2000 and m2 = 1900 give 3900, written unscaled. Two readings of 3600 and 3500
  // give 7100, which goes scaled as 46530. The single band cannot exceed 2250 + 2250 = 4500, so
  // only two-band models reach the scaled path.
  if (upper < 6000) {
    if (!WriteChecked(link, 0x3095, 7, std::uint32_t(upper))) return false;
  } else if (!WriteScaledUpperLimit(link, ScaledUpperLimit(upper))) {
    LinkMessageBox("Write abort error - Unable to learn");
    return false;
  }
  std::int32_t word = 0;
  switch (Read(link, 0x3002, 0, word)) {
    case Sdo::kOk:
      break;
    case Sdo::kNoReply:
      LinkMessageBox("Unable to write, Check connection and retry learn");
      return false;
    case Sdo::kAbort:
      LinkMessageBox("Write abort error - Unable to learn");
      return false;
  }
  // The word is read first so that its other bits survive; the OR leaves an already set bit alone.
  // This comes last, after both limits are accepted.
  if (!WriteChecked(link, 0x3002, 0, std::uint32_t(word) | 0x1000)) return false;
  LinkMessageBox("Learn Complete");
  return true;
}

// With the 100 ms pause before each poll, the steer learn gets at least 0.6 seconds and the height
// learn at least 60.
int TruckLearnPolls(TruckLearn which) { return which == TruckLearn::kSteer ? 6 : 600; }

std::string TruckLearnResultText(TruckLearn which, std::uint8_t result) {
  const bool steer = which == TruckLearn::kSteer;
  if (result == 255) return steer ? "Failed to learn Steer Amp." : "Failed to learn Height.";
  if (result == 1) return steer ? "Steer amp has been successfully learned." : "Height has been successfully learned.";
  return "Could not learn, please try again.";
}

std::uint8_t RunTruckLearn(CPalletLink& link, TruckLearn which) {
  auto request = [&link, which] {
    return which == TruckLearn::kSteer ? link.ReadSteerLearnResult() : link.ReadHeightLearnResult();
  };
  if (!request()) return 0;
  std::uint8_t result = 0;
  for (int poll = 0; poll < TruckLearnPolls(which) && result == 0; ++poll) {
    LinkSleep(100);
    if (request()) result = link.ReplyByte(3);
  }
  LinkSleep(1000);
  LinkMessageBox(TruckLearnResultText(which, result));
  return result;
}

}  // namespace pallet
