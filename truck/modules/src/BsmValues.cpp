#include "truck/modules/BsmValues.h"

#include <cstdio>
#include <optional>
#include <cstdlib>
#include <cstring>

#include "support/ByteOrder.h"
#include <truck/tables/binding.h>

#include "truck/Comm.h"
#include "truck/ErgIf.h"
#include "truck/LinkGlobals.h"

// Looked up by Apm0BsmMailbox at every transfer, so a new address takes effect with the next
// frame.
std::uint16_t g_bsmMailboxAddress = 0;
bool g_bsmMailboxKnown = false;

namespace {

// Counts sent requests, each followed by its own series of polls. With P polls per request, a read
// that is never answered sleeps 10 * (7 + P) ms plus the transfer times.
constexpr int kReadAttempts = 10;
constexpr int kWriteAttempts = 4;
// Multiplies with kWriteAttempts: one GroupWrite can send its frame up to 5 * 4 = 20 times,
// besides the read-backs.
constexpr int kGroupWriteTries = 5;
constexpr unsigned kRequestWaitMs = 7;
constexpr unsigned kPollWaitMs = 1;
// Expected in the last byte of a frame whose shape has an end marker; a frame without it is polled
// again.
constexpr std::uint8_t kEndMarker = 7;
constexpr const char* kCommunicationsError = "Communications error";
constexpr const char* kBsmError = "BSM Communication Error, Check BSM connection and/or Re-key BSM";
constexpr const char* kUnableToWrite = "Unable to write data";

// Received text bytes of 0x80 and above are stored as 0.
char TextByte(std::uint8_t b) { return b >= 0x80 ? '\0' : char(b); }

// These words must match the entries SetupFor offers for the probe option and the "False" that
// ApplyEdit compares with.
std::string TrueFalse(bool on) { return on ? "True" : "False"; }

}  // namespace

// The format must take exactly one double. Text beyond 63 characters is cut off by snprintf.
std::string BsmFormat(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// For formats with one %d. Callers cast to int so that the argument type fits the format and this
// overload is chosen.
std::string BsmFormat(const char* format, int value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Widens a big-endian signed 24-bit number by copying bit 23 into the top byte: FF FF FE becomes
// 0xFFFFFFFE, which is -2, while 00 01 00 stays 256.
std::int32_t BsmS24(const std::uint8_t* p) {
  std::uint32_t v = support::load_be24(p);
  if (v & 0x800000) v |= 0xFF000000u;
  return std::int32_t(v);
}

// ------------------------------------------------------------------ mailbox

bool BsmMailbox::Accepted(const std::uint8_t* frame) const {
  // Byte 2 holds 1 in an answered frame. WriteRequestFrame sends it as 0, so a write request read
  // back before the module has handled it is not taken for the answer.
  return frame[2] == 1 && (!shape_.endMarker || frame[shape_.frameSize - 1] == kEndMarker);
}

// Layout: code, 1, 0, then the eight request bytes at dataOffset, and zeros in the rest. With
// offset 4 the data ends at 4 + 8 = 12, exactly the accessory frame size, so request cannot grow
// without a new shape.
std::vector<std::uint8_t> BsmMailbox::WriteRequestFrame(std::uint8_t code) const {
  std::vector<std::uint8_t> frame(std::size_t(shape_.frameSize), 0);
  frame[0] = code;
  frame[1] = 1;
  frame[2] = 0;
  if (shape_.dataOffset == 4) frame[3] = 1;  // the active byte stays set while the dialog is open
  std::memcpy(frame.data() + shape_.dataOffset, request.data(), request.size());
  return frame;
}

// Sends just the code and a 1, then polls for an accepted frame. The member answer is replaced
// only on success; after a failure it still holds the previous answer. A link exception is
// reported here and turned into false, so callers need no handler of their own.
bool BsmMailbox::ReadBsm(std::uint8_t code) {
  try {
    std::vector<std::uint8_t> frame(std::size_t(shape_.frameSize));
    const std::uint8_t req[2] = {code, 1};
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
      // A request that could not be sent uses up an attempt without polling, since there is
      // nothing to wait for.
      if (!WriteFrame(req, 2)) continue;
      LinkSleep(kRequestWaitMs);
      for (int poll = 0; poll < shape_.readPolls; ++poll) {
        LinkSleep(kPollWaitMs);
        if (ReadFrame(frame.data()) && Accepted(frame.data())) {
          // Clears the bytes behind answerBytes, so a shorter answer leaves no remains of an
          // earlier one.
          answer.fill(0);
          std::memcpy(answer.data(), frame.data() + shape_.dataOffset, std::size_t(shape_.answerBytes));
          return true;
        }
      }
    }
    return false;
  } catch (const CComm::CommErr&) {
    LinkMessageBox(kCommunicationsError);
    return false;
  }
}

// True means more than "accepted" for codes 0x30 to 0x33: the values are read back and compared
// with what was sent. Codes 0x38 and 0x39 end at the acceptance.
bool BsmMailbox::WriteBsm(std::uint8_t code) {
  try {
    const std::vector<std::uint8_t> frame = WriteRequestFrame(code);
    std::vector<std::uint8_t> scratch(frame.size());
    bool accepted = false;
    for (int attempt = 0; attempt < kWriteAttempts && !accepted; ++attempt) {
      if (!WriteFrame(frame.data(), int(frame.size()))) continue;
      LinkSleep(kRequestWaitMs);
      for (int poll = 0; poll < shape_.writePolls; ++poll) {
        LinkSleep(kPollWaitMs);
        // A failed read ends this round of polling and the outer loop sends the frame again,
        // whereas an unanswered frame is just polled again.
        if (!ReadFrame(scratch.data())) break;
        if (Accepted(scratch.data())) {
          accepted = true;
          break;
        }
      }
    }
    // Drops the flag from the request buffer alone. GroupWrite fills the buffer anew from
    // values.clearAh before each of its tries.
    if (code == 0x32) request[7] = 0;  // the clear-AH flag goes out once
    if (code == 0x38) return accepted;
    // This code brings its eight data bytes back in the accepted frame itself, so they are taken
    // from scratch and no separate read follows.
    if (code == 0x39) {
      if (accepted) {
        answer.fill(0);
        std::memcpy(answer.data(), scratch.data() + shape_.dataOffset, 8);
      }
      return accepted;
    }
    if (!accepted) return false;
    // Compares just the bytes that hold stored values: one for the cutout (0x33), three for probe
    // option and AH rating (0x32), eight for the name and voltage groups. The clear flags in bytes
    // 6 and 7 of 0x32 are commands and stay out of the comparison.
    const std::size_t compared = code == 0x33 ? 1 : code == 0x32 ? 3 : 8;
    const std::array<std::uint8_t, 8> sent = request;
    // The matching read code lies 0x10 below the write code, for example 0x31 is checked with
    // 0x21.
    if (!ReadBsm(std::uint8_t(code - 0x10))) return false;
    return std::memcmp(answer.data(), sent.data(), compared) == 0;
  } catch (const CComm::CommErr&) {
    LinkMessageBox(kCommunicationsError);
    return false;
  }
}

// The 18 bytes are three header bytes, 14 answer bytes and the end marker at index 17. ReadFrame
// must fetch the same 18 bytes.
Apm0BsmMailbox::Apm0BsmMailbox(CErgIf& link) : BsmMailbox(Shape{18, 3, 14, 20, 4, true}), link_(link) {}

bool Apm0BsmMailbox::WriteFrame(const std::uint8_t* bytes, int count) {
  return link_.WriteBytes(g_bsmMailboxAddress, bytes, count);
}

bool Apm0BsmMailbox::ReadFrame(std::uint8_t* bytes) { return link_.ReadBytes(g_bsmMailboxAddress, bytes, 18); }

// Four header bytes and eight data bytes make the 12 that ReadFrame fetches. There is no end
// marker; the fourth header byte is the active byte set by SetActive.
AccessoryBsmMailbox::AccessoryBsmMailbox(CErgIf& link, std::uint32_t address)
    : BsmMailbox(Shape{12, 4, 8, 30, 5, false}), link_(link), address_(address) {}

// Writes the active byte alone, at offset 3 of the mailbox. Unlike reads and writes of values it
// fails without a message box, so the caller decides what to tell the user.
bool AccessoryBsmMailbox::SetActive(bool on) {
  const std::uint8_t b = on ? 1 : 0;
  try {
    return link_.WriteMemory32(address_ + 3, &b, 1);
  } catch (const CComm::CommErr&) {
    return false;
  }
}

bool AccessoryBsmMailbox::WriteFrame(const std::uint8_t* bytes, int count) {
  return link_.WriteMemory32(address_, bytes, count);
}

bool AccessoryBsmMailbox::ReadFrame(std::uint8_t* bytes) { return link_.ReadMemory32(address_, bytes, 12); }

// ------------------------------------------------------------------- editor

const std::array<BsmRow, kBsmRowCount>& BsmDefaultRows() {
  // The position is the row number used in ShowRow, GroupOf, SetupFor and ApplyEdit, so a row
  // cannot be moved or inserted alone. The last field is 1 for rows the user may edit. The texts
  // also name the field when ApplyEdit refuses a number.
  static const std::array<BsmRow, kBsmRowCount> rows = {{
      {"Battery ID", "", 0},
      {"Nominal Battery Voltage - Volts", "", 1},
      {"Battery Type", "", 1},
      {"Battery Weight", "", 1},
      {"Probe Option Included", "", 1},
      {"Battery AH Rating - AH", "", 1},
      {"BSOC Cutout", "", 1},
      {"Battery Voltage - Volts", "", 0},
      {"Battery Current - Amps", "", 0},
      {"Battery Temperature - Degrees C", "", 0},
      {"Battery State Of Charge - %", "", 0},
      {"Fault Code", "", 0},
      {"Water Level Sensed", "", 0},
      {"AH during Discharge", "", 0},
      {"AH during Regen", "", 0},
      {"AH Fast Charge", "", 0},
      {"AH Normal Charge", "", 0},
      {"AH Equalizing Charge", "", 0},
      {"BSM Software Version", "", 0},
  }};
  return rows;
}

const std::vector<std::string>& BsmPlateTypes() {
  // The list position is the battery type stored in the BSM, and the two leading digits repeat it:
  // entry 5 reads "05". Entries may be added at the end but not sorted.
  static const std::vector<std::string> types = {
      "00 - Plate type 85, Regular SG",  "01 - Plate type 85, High SG",     "02 - Plate type 100, Regular SG",
      "03 - Plate type 100, High SG",    "04 - Plate type 110, Regular SG", "05 - Plate type 110, High SG",
      "06 - Plate type 125, Regular SG", "07 - Plate type 125, High SG",    "08 - Plate type 140, Regular SG",
      "09 - Plate type 140, High SG",    "10 - Plate type 155, Regular SG", "11 - Plate type 155, High SG",
  };
  return types;
}

// The rows start as a copy of the defaults, so changes to them stay with this editor. The mailbox
// is used in place and must outlive it.
BsmEditor::BsmEditor(BsmMailbox& box) : rows(BsmDefaultRows()), box_(box) {}

// Setting data to 1 lifts just the first condition in Editable; the name still needs its groups to
// have been read.
void BsmEditor::MakeNameEditable() {
  rows[kBsmNameRow].item = "Battery Name";
  rows[kBsmNameRow].data = 1;
}

// Rows of one group travel in the same write frame, so changing one of them sends the others again
// with their held values. Measured rows have no group and cannot be written.
BsmEditor::Group BsmEditor::GroupOf(int row) {
  switch (row) {
    case 0:
      return kName;
    case 1:
    case 2:
    case 3:
      return kVoltageTypeWeight;
    case 4:
    case 5:
      return kProbeRating;
    case 6:
      return kCutout;
    default:
      return kNone;
  }
}

bool BsmEditor::Editable(int row) const {
  if (row < 0 || row >= kBsmRowCount || rows[std::size_t(row)].data != 1) return false;
  const Group g = GroupOf(row);
  // A group whose read did not succeed here holds no values of the BSM:
  // writing it would send zeros or another battery's values.
  return g != kNone && groupRead_[g] && (g != kName || groupRead_[kVoltageTypeWeight]);
}

// Records the row in changedRows for whoever displays the table; the same row may be listed
// several times. The row number is used as an index unchecked and must be 0 to 18.
void BsmEditor::SetRow(int row, const std::string& text) {
  rows[std::size_t(row)].value = text;
  changedRows.push_back(row);
}

// Formats one held value into its row. Row 11, the fault code, has no case here because its text
// grows with each FaultPoll and is set by Decode and FaultPoll directly.
void BsmEditor::ShowRow(int row) {
  const BsmValues& v = values;
  switch (row) {
    case 0: {
      // The name may fill all twelve characters with no 0 behind it, hence the bounded length.
      // Twelve blanks are shown as an empty name.
      std::string name(v.name, strnlen(v.name, 12));
      SetRow(0, name == std::string(12, ' ') ? std::string() : name);
      break;
    }
    case 1:
      SetRow(1, BsmFormat("%2d", int(v.nominalVoltage)));
      break;
    case 2:
      SetRow(2, BsmFormat("%d", int(v.batteryType)));
      break;
    case 3:
      SetRow(3, BsmFormat("%d", int(v.weight)));
      break;
    case 4:
      SetRow(4, TrueFalse(v.probeOption != 0));
      break;
    case 5:
      SetRow(5, BsmFormat("%d", int(v.ahRating)));
      break;
    case 6:
      SetRow(6, BsmFormat("%d", int(v.bsocCutout)));
      break;
    case 7:
      // The held value is in hundredths of a volt: 2457 is shown as 24.57. The current below is in
      // thousandths, so -12500 becomes -12.50, and the temperature again in hundredths.
      SetRow(7, BsmFormat("%3.2f", v.voltage / 100.0));
      break;
    case 8:
      SetRow(8, BsmFormat("%5.2f", v.current / 1000.0));
      break;
    case 9:
      SetRow(9, BsmFormat("%5.2f", v.temperature / 100.0));
      break;
    case 10:
      SetRow(10, BsmFormat("%d", int(v.stateOfCharge)));
      break;
    case 12:
      SetRow(12, TrueFalse(v.waterLevel != 0));
      break;
    case 13:
      SetRow(13, BsmFormat("%d", int(v.ahDischarge)));
      break;
    case 14:
      SetRow(14, BsmFormat("%d", int(v.ahRegen)));
      break;
    case 15:
      SetRow(15, BsmFormat("%d", int(v.ahFastCharge)));
      break;
    case 16:
      SetRow(16, BsmFormat("%d", int(v.ahNormalCharge)));
      break;
    case 17:
      SetRow(17, BsmFormat("%d", int(v.ahEqualizingCharge)));
      break;
    case 18:
      SetRow(18, version);
      break;
    default:
      break;
  }
}

namespace {
// "%c%c" of two code characters; a 0 character ends the text there.
std::string CodeText(const char* code) {
  std::string s;
  for (int i = 0; i < 2 && code[i] != '\0'; ++i) s += code[i];
  return s;
}
}  // namespace

// Expects box_.answer to hold the answer to this very code, so it must follow a successful ReadBsm
// with no other mailbox call in between.
void BsmEditor::Decode(std::uint8_t code) {
  const std::uint8_t* d = box_.answer.data();
  BsmValues& v = values;
  switch (code) {
    case 0x20:
      // The first eight characters of the name; row 0 is not shown until code 0x21 has brought the
      // other four.
      for (int i = 0; i < 8; ++i) v.name[i] = TextByte(d[i]);
      break;
    case 0x21:
      for (int i = 0; i < 4; ++i) v.name[8 + i] = TextByte(d[i]);
      v.nominalVoltage = d[4];
      v.batteryType = d[5];
      v.weight = support::load_be16(d + 6);
      ShowRow(0);
      ShowRow(1);
      ShowRow(2);
      ShowRow(3);
      break;
    case 0x22:
      v.probeOption = d[0] ? 1 : 0;
      v.ahRating = support::load_be16(d + 1);
      ShowRow(4);
      ShowRow(5);
      break;
    case 0x23:
      v.bsocCutout = d[0];
      ShowRow(6);
      break;
    case 0x28:
      v.voltage = support::load_be16(d);
      v.current = BsmS24(d + 2);
      // The cast to a signed 16-bit number keeps temperatures below zero: FF 38 is -200, shown as
      // -2.00.
      v.temperature = std::int16_t(support::load_be16(d + 5));
      ShowRow(7);
      ShowRow(8);
      ShowRow(9);
      break;
    case 0x29: {
      v.stateOfCharge = d[0];
      v.faultSlots[0][0] = TextByte(d[1]);
      v.faultSlots[0][1] = TextByte(d[2]);
      // This answer is the first fault slot; FaultPoll compares later codes with it.
      v.faultSlotUsed[0] = true;
      v.waterLevel = d[3] ? 1 : 0;
      ShowRow(10);
      const std::string text = CodeText(v.faultSlots[0]);
      SetRow(kBsmFaultRow, text);
      rows[kBsmFaultRow].data = text == "  " ? 0 : -1;
      ShowRow(12);
      break;
    }
    case 0x2A:
      v.ahDischarge = BsmS24(d);
      v.ahRegen = BsmS24(d + 3);
      ShowRow(13);
      ShowRow(14);
      break;
    case 0x2B:
      v.ahFastCharge = BsmS24(d);
      v.ahNormalCharge = BsmS24(d + 3);
      ShowRow(15);
      ShowRow(16);
      break;
    case 0x2C: {
      v.ahEqualizingCharge = BsmS24(d);
      // The sixth character stays 0 and ends the text when all five version bytes are used.
      char text[6] = {};
      for (int i = 0; i < 5; ++i) text[i] = TextByte(d[3 + i]);
      version = text;
      ShowRow(17);
      ShowRow(18);
      break;
    }
    default:
      break;
  }
}

// A failed read leaves values and rows as they were.
bool BsmEditor::Read(std::uint8_t code) {
  if (!box_.ReadBsm(code)) return false;
  Decode(code);
  return true;
}

// Asks for the fault code again and adds a further one to the row, so codes that appear in turn
// are collected: "M5" and then "C3" give "M5,C3". Slots 1 to 4 are used once each until ReadAll
// resets the counter.
void BsmEditor::FaultPoll() {
  BsmValues& v = values;
  if (v.lastFaultSlot >= 4) return;
  const int slot = ++v.lastFaultSlot;
  // Marked unused before the read, so a slot whose read fails is skipped in later comparisons.
  v.faultSlotUsed[slot] = false;
  if (!box_.ReadBsm(0x29)) return;
  v.faultSlots[slot][0] = TextByte(box_.answer[1]);
  v.faultSlots[slot][1] = TextByte(box_.answer[2]);
  v.faultSlotUsed[slot] = true;
  // Slots are compared by the second character; on a match nothing is added.
  for (int earlier = 0; earlier < slot; ++earlier)
    if (v.faultSlotUsed[earlier] && v.faultSlots[earlier][1] == v.faultSlots[slot][1]) return;
  SetRow(kBsmFaultRow, rows[kBsmFaultRow].value + "," + CodeText(v.faultSlots[slot]));
}

bool BsmEditor::ReadAll() {
  values.lastFaultSlot = 0;
  for (bool& used : values.faultSlotUsed) used = false;
  auto fail = [] {
    LinkMessageBox(kBsmError);
    return false;
  };
  // Has to come first: it sets the fault row and slot 0, which the four FaultPoll calls between
  // the other reads build on.
  if (!Read(0x29)) return fail();
  if (!Read(0x20)) return fail();
  FaultPoll();
  if (!Read(0x21)) return fail();
  // Set only now because the name is complete after both 0x20 and 0x21. Groups marked before a
  // later read fails stay editable.
  groupRead_[kName] = true;
  groupRead_[kVoltageTypeWeight] = true;
  FaultPoll();
  if (!Read(0x22)) return fail();
  groupRead_[kProbeRating] = true;
  FaultPoll();
  if (!Read(0x23)) return fail();
  groupRead_[kCutout] = true;
  FaultPoll();
  for (std::uint8_t code : {0x28, 0x2A, 0x2B, 0x2C})
    if (!Read(code)) return fail();
  return true;
}

// The counterpart of Decode for the write codes. The buffer is cleared first, so unused bytes go
// out as 0. An AH rating of 750 (0x02EE) is sent as 02 EE in bytes 1 and 2.
void BsmEditor::Fill(std::uint8_t code) {
  auto& d = box_.request;
  const BsmValues& v = values;
  d.fill(0);
  switch (code) {
    case 0x30:
      for (int i = 0; i < 8; ++i) d[std::size_t(i)] = std::uint8_t(v.name[i]);
      break;
    case 0x31:
      for (int i = 0; i < 4; ++i) d[std::size_t(i)] = std::uint8_t(v.name[8 + i]);
      d[4] = v.nominalVoltage;
      d[5] = v.batteryType;
      support::store_be16(d.data() + 6, v.weight);
      break;
    case 0x32:
      d[0] = v.probeOption;
      support::store_be16(d.data() + 1, v.ahRating);
      d[6] = v.clearCode;
      d[7] = v.clearAh;
      break;
    case 0x33:
      d[0] = v.bsocCutout;
      break;
    default:
      break;
  }
}

bool BsmEditor::GroupWrite(std::uint8_t code) {
  // Every try carries the clear flags as the record holds them: a retry
  // that sent the clear-AH flag as 0 would be reported as a done clear.
  bool ok = false;
  for (int i = 0; i < kGroupWriteTries && !ok; ++i) {
    Fill(code);
    ok = box_.WriteBsm(code);
  }
  // Taken back whatever the outcome, so a later edit of the probe option or AH rating cannot clear
  // the meters again.
  if (code == 0x32) values.clearAh = 0;
  return ok;
}

bool BsmEditor::WriteGroupOf(int row) {
  switch (GroupOf(row)) {
    case kName:
      // The second half is sent only after the first was confirmed.
      return GroupWrite(0x30) && GroupWrite(0x31);
    case kVoltageTypeWeight:
      return GroupWrite(0x31);
    case kProbeRating:
      return GroupWrite(0x32);
    case kCutout:
      return GroupWrite(0x33);
    default:
      return false;
  }
}

// Tells the entry dialog how to ask for a row: mode 0 offers the entries, mode 1 takes a number
// from minimum to maximum, mode 2 takes free text. The ranges match the checks in ApplyEdit.
BsmEntrySetup BsmEditor::SetupFor(int row) const {
  BsmEntrySetup s;
  switch (row) {
    case 0:
      s.mode = 2;
      break;
    case 1:
      s.mode = 0;
      s.entries = {"24", "36", "48", "80"};
      break;
    case 2:
      s.mode = 0;
      s.entries = BsmPlateTypes();
      break;
    case 3:
    case 5:
      s.mode = 1;
      s.minimum = 0;
      s.maximum = 65535;
      break;
    case 4:
      s.mode = 0;
      s.entries = {"False", "True"};
      break;
    case 6:
      s.mode = 1;
      s.minimum = 0;
      s.maximum = 50;
      break;
    default:
      break;
  }
  return s;
}

// Changes the held value, writes its whole group and shows the new text only after the BSM has
// confirmed it. Row 2 uses chosenIndex, the other rows use text.
bool BsmEditor::ApplyEdit(int row, const std::string& text, int chosenIndex) {
  if (!Editable(row)) return false;
  // Kept so that a failed write can put back the record, which must stay equal to what the BSM is
  // known to hold.
  const BsmValues old = values;
  BsmValues& v = values;
  std::string shown = text;
  // A typed number is read whole and held to what the module's field holds:
  // refused with a message naming the field, and nothing is written.
  const auto number = [&](double lo, double hi, truck::Word word, bool truncate) -> std::optional<std::int64_t> {
    const truck::Binding b{truck::Target::kModuleValue, 0, 0, 0, BsmDefaultRows()[std::size_t(row)].item, lo, hi, word};
    const truck::Checked c = truck::checkText(b, text, truncate);
    if (!c) {
      LinkMessageBox(c.refusal);
      return std::nullopt;
    }
    return c.raw;
  };
  switch (row) {
    case 0:
      // One byte per character; a text shorter than twelve ends with one
      // 0 and leaves the name bytes behind it as they were.
      for (std::size_t i = 0; i < 12 && i < text.size(); ++i) v.name[i] = std::uint8_t(text[i]) > 127 ? '\0' : text[i];
      if (text.size() < 12) v.name[text.size()] = '\0';
      break;
    case 1: {
      const auto n = number(0, 255, truck::Word::kU8, false);
      if (!n) return false;
      v.nominalVoltage = std::uint8_t(*n);
      break;
    }
    case 2:
      v.batteryType = std::uint8_t(chosenIndex);
      // Shows the bare number, as ShowRow does after a read, instead of the plate description.
      shown = BsmFormat("%d", chosenIndex);
      break;
    case 3: {
      const auto n = number(0, 65535, truck::Word::kU16, false);
      if (!n) return false;
      v.weight = std::uint16_t(*n);
      break;
    }
    case 4:
      v.probeOption = text == "False" ? 0 : 1;
      break;
    case 5: {
      const auto n = number(0, 65535, truck::Word::kU16, false);
      if (!n) return false;
      v.ahRating = std::uint16_t(*n);
      break;
    }
    case 6: {
      // The cutout takes the whole part of a typed fraction.
      const auto n = number(0, 50, truck::Word::kU8, true);
      if (!n) return false;
      v.bsocCutout = std::uint8_t(*n);
      break;
    }
    default:
      return false;
  }
  if (!WriteGroupOf(row)) {
    values = old;
    LinkMessageBox(kUnableToWrite);
    return false;
  }
  SetRow(row, shown);
  return true;
}

void BsmEditor::ClearCode() {
  // The clear goes out with the probe option and AH rating of the group;
  // held values that were never read would overwrite the BSM's.
  if (!groupRead_[kProbeRating]) {
    LinkMessageBox(kUnableToWrite);
    return;
  }
  // Sent in byte 6 of code 0x32. It stays set through the retries and is taken back at the end, so
  // later writes of this group do not clear a code.
  values.clearCode = 255;
  if (!GroupWrite(0x32)) LinkMessageBox(kUnableToWrite);
  // Runs after a failed write too, so the fault row shows what the BSM reports now.
  Read(0x29);
  values.clearCode = 0;
}

void BsmEditor::ClearAhMeters() {
  if (!groupRead_[kProbeRating]) {
    LinkMessageBox(kUnableToWrite);
    return;
  }
  values.clearAh = 255;
  if (!GroupWrite(0x32)) LinkMessageBox(kUnableToWrite);
  values.clearAh = 0;
  // These three answers hold the five AH meters. A read that fails leaves its old rows in place.
  for (std::uint8_t code : {0x2A, 0x2B, 0x2C}) Read(code);
}

// Takes exactly eight bytes. True means the module accepted the frame; nothing is read back.
bool BsmEditor::WriteBlock(const std::uint8_t* bytes) {
  std::memcpy(box_.request.data(), bytes, 8);
  return box_.WriteBsm(0x38);
}

// Although it reads, it goes through WriteBsm, because code 0x39 returns its data in the accepted
// frame. The target is untouched on failure.
bool BsmEditor::ReadBlock(std::uint8_t* bytes) {
  if (!box_.WriteBsm(0x39)) return false;
  std::memcpy(bytes, box_.answer.data(), 8);
  return true;
}
