/*
 * Reads, checks, edits and writes the parameters of a pallet truck's amplifier, and pulls its
 * error logs into CSV files. One of the InitModel methods has to run first, because it loads the
 * table that the other parameter methods index. Requests go through Exchange, whose result 0, 1 or
 * 2 stands for no answer, an abort or an answer. A read puts the value in both the row and
 * readValues, and a later difference between the two marks a change to send. Changes are sent
 * between switching write access on and off, and are then stored. The log methods combine a fault
 * table from disk with objects read over the link.
 */
#include "truck/pallet/Pallet3710.h"
#include "support/ByteOrder.h"

#include <afxwin.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <truck/tables/defs.h>
#include <truck/tables/binding.h>
#include <truck/tables/globals.h>
#include <truck/tables/pallet.h>
#include <truck/tables/text.h>

#include "truck/LinkGlobals.h"
#include "truck/pallet/PalletChannelDlg.h"
#include "truck/pallet/PalletLibrary.h"
#include "truck/pallet/PalletLoaders.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/SmallDialogs.h"

namespace {

constexpr const char* kReadStopped = "Read Stopped, Check connection and retry Read";
constexpr const char* kWriteStopped = "Write Stopped, Check connection and retry Read";
constexpr const char* kLogReadFailed = "Error while reading error log. Read failed.";
constexpr const char* kPullFailed = "Failed to pull log";
constexpr const char* kNoLogFolder = "Could not write logs. Could not find expected directory path.";
constexpr unsigned kYesNo = MB_YESNO | MB_ICONQUESTION;

// These four indexes must match the latch table in WriteMeter, which fails for a meter it does not
// list.
bool IsMeter(std::uint16_t index) { return index == 0x4566 || index == 0x4567 || index == 0x4568 || index == 0x455C; }

// A row may have no name; it then matches nothing.
bool NameIs(const truck::PalletParamEx& row, const char* name) {
  return row.name && truck::equalsIgnoreCase(row.name, name);
}

// Makes a missing name an empty string, since building a std::string from a null pointer is
// undefined.
std::string Name(const truck::PalletParamEx& row) { return row.name ? row.name : ""; }

// A divisor of 0 means the raw value is shown as it is; otherwise 125 with a divisor of 10 becomes
// 12.5.
void SetDisplay(truck::PalletParamEx& row) {
  row.value = row.divisor ? float(double(row.raw) / row.divisor) : float(row.raw);
}

// Reports a write that got no answer or an abort; 2 (an answer) is quiet.
int ReportWrite(int r, const std::string& name) {
  if (r == 0)
    LinkMessageBox(kWriteStopped);
  else if (r == 1)
    LinkMessageBox("Write error - " + name);
  // The code is handed back unchanged, so a caller can report and test a write in one expression.
  return r;
}

std::tm Now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace

// The link is kept as a pointer and must outlive this object. serialHigh and userBit are copies,
// because reading and writing change their raw value and, for userBit, its index.
CPallet3710FSeries::CPallet3710FSeries(CPalletLink* l) {
  link = l;
  serialHigh = truck::defs::Pallet3710SerialHigh;
  userBit = truck::defs::Pallet3710UserBit;
}

// Replaces the whole table, dropping any edits. readValues gets one zero per row, so a row with a
// nonzero raw value looks changed until it has been read. params, readValues and paramCount must
// keep the same length, as the loops index them together.
void CPallet3710FSeries::LoadTable(int variant, int year) {
  auto copy =
      truck::copyPallet3710Table(variant ? truck::Pallet3710Variant::KT2 : truck::Pallet3710Variant::Pallet3710, year);
  params = std::move(copy.rows);
  readValues.assign(params.size(), 0);
  paramCount = int(params.size());
  userBit = copy.userBit;
  softwarePattern = "9*6C";
}

// The year has to be read before there is a table, because it decides which table is loaded; the
// row used for that is a copy taken from the 2023 table.
void CPallet3710FSeries::InitModel906C() {
  truck::PalletParamEx year = truck::defs::Pallet3710Params2023[1];
  // ReadObject leaves raw untouched when no answer comes, so it is cleared beforehand.
  year.raw = 0;
  (void)ReadObject(year);  // a failed read leaves 0: the earlier table
  LoadTable(0, year.raw);
  modelCode = "906C";
  modelNumber = 0x906C;
}

void CPallet3710FSeries::InitModel916C() {
  LoadTable(1, 0);
  modelCode = "916C";
  modelNumber = 0x916C;
}

void CPallet3710FSeries::AppendVersionText(const std::string& fileVersion, std::string& label) {
  label += pallet::ReplaceAll(fileVersion, "_", ".");
}

// Returns 0 for no answer, 1 for an abort (bit 7 of byte 0) and 2 for a usable answer. The reply
// stays in the link, so its value must be taken before the next request.
int CPallet3710FSeries::Exchange(const sdo::Request& request, std::uint8_t node) {
  if (!link->SdoRequest(node, request, 50, true)) return 0;
  return (link->ReplyByte(0) & 0x80) ? 1 : 2;
}

// Bytes 4 to 7, low byte first, as a signed number: four bytes of 0xFF give -1.
std::int32_t CPallet3710FSeries::ReplyValue() const { return std::int32_t(support::load_le32(link->Reply().msg + 4)); }

// Both failures are reported here and return -1, but they leave different values behind: the row
// keeps its old raw value without an answer and gets 0 after an abort.
int CPallet3710FSeries::ReadObject(truck::PalletParamEx& row) {
  const int r = Exchange(sdo::UploadShort({row.index, row.subIndex}));
  if (r == 0) {
    LinkMessageBox(kReadStopped);
    return -1;
  }
  row.raw = 0;
  if (r == 1) {
    LinkMessageBox("Read error - " + Name(row));
    return -1;
  }
  row.raw = ReplyValue();
  return 0;
}

int CPallet3710FSeries::WriteObject(std::uint16_t index, std::uint8_t sub, std::int32_t value) {
  return Exchange(sdo::Download({index, sub}, std::uint32_t(value)));
}

// A failed meter does not stop the reading of the other rows, hence the constant result. Without
// an answer the previous value stays; an abort gives 0.
int CPallet3710FSeries::ReadMeter(int row) {
  truck::PalletParamEx copy = params[row];
  (void)ReadObject(copy);
  params[row].raw = copy.raw;
  return 0;
}

// Returns -1 when an ordinary row could not be read, and readValues then keeps its old entry.
// reset is set but not cleared here, so a caller can collect it over several rows and must clear
// it beforehand.
int CPallet3710FSeries::ReadParameter(int i, bool& reset) {
  auto& row = params[i];
  if (IsMeter(row.index)) {
    ReadMeter(i);
  } else {
    if (ReadObject(row) != 0) return -1;
    // The serial number's low word is in this object and its high word in serialHigh; they are
    // merged before the range check, which applies to the whole number.
    if (row.index == 0x4017) {
      if (ReadObject(serialHigh) != 0) return -1;
      row.raw = truck::mergeSerial(row.raw, serialHigh.raw);
    }
  }
  readValues[i] = row.raw;
  if (NameIs(row, " Serial Number")) {
    serial = readValues[i];
    if (serial < 0 || serial > row.max) {
      serial = 0;
      readValues[i] = 0;
      row.raw = 0;
      reset = true;
    }
  }
  // Returning here skips both the range check and the refresh of the displayed value.
  if (NameIs(row, " Reverse (Forks) Max Speed")) return 0;  // checked by the dialog
  // An hour meter is shown as the truck counts it: its raw value lawfully
  // passes the row's limit, which bounds what may be typed, and a read never
  // resets it (a default written back would lose the truck's hours).
  if (!IsMeter(row.index) && (readValues[i] < row.min || readValues[i] > row.max)) {
    // readValues keeps what was read, so the default counts as a change and WriteParameters will
    // send it.
    row.raw = row.defaultRaw;
    reset = true;
  }
  SetDisplay(row);
  return 0;
}

// Flips the bit, waits, and flips it back. With bit 4 and a value of 0x10, the first pass writes
// 0x14 and the second, reading 0x14, writes 0x10. Reading afresh in the second pass keeps changes
// that other bits saw during the wait.
bool CPallet3710FSeries::PulseUserBit(std::uint16_t bit) {
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) LinkSleep(latchWaitMs);
    if (ReadObject(userBit) != 0) return false;
    const std::uint32_t v = std::uint32_t(userBit.raw) ^ bit;
    // The first write carries the low byte (and the next one behind it), the
    // one that sets the bit back all four bytes.
    const sdo::Object object{userBit.index, userBit.subIndex};
    if (ReportWrite(Exchange(sdo::DownloadLowByte(object, pass ? v : v & 0xFFFFu)), Name(userBit)) != 2) return false;
  }
  return true;
}

// A meter is not written directly: the new value goes to a separate object, and pulsing a bit then
// makes the truck take it over.
bool CPallet3710FSeries::WriteMeter(int i) {
  auto& row = params[i];
  struct Latch {
    std::uint16_t meter, set, userBit, bit;
  };
  // For meter 0x4567 the value goes to 0x4538, and then mask 2 of object 0x455A is pulsed. The
  // last column is a mask and not a bit number, so the third meter has 4.
  static constexpr Latch latches[] = {{0x4566, 0x4537, 0x455A, 1},
                                      {0x4567, 0x4538, 0x455A, 2},
                                      {0x4568, 0x4539, 0x455A, 4},
                                      {0x455C, 0x455B, 0x455E, 1}};
  for (const Latch& l : latches) {
    if (l.meter != row.index) continue;
    // PulseUserBit works on whatever object userBit names, so the index must be set before the
    // call.
    userBit.index = l.userBit;
    if (ReportWrite(WriteObject(l.set, 0, row.raw), Name(row)) != 2) return false;
    return PulseUserBit(l.bit);
  }
  return false;
}

// Sends the changed rows, or with all the unchanged ones too, leaving out read-only rows and those
// without an object. A refusal or an abort makes the result false and the loop goes on; an
// ordinary row without an answer ends it. Write access must already be on.
bool CPallet3710FSeries::WriteParameters(bool all) {
  bool ok = true;
  for (int i = 0; i < paramCount; ++i) {
    auto& row = params[i];
    if (row.readOnly || row.index == 0 || (!all && row.raw == readValues[i])) continue;
    if (IsMeter(row.index)) {
      // A meter counts as written only when its latch went through.
      if (WriteMeter(i))
        readValues[i] = row.raw;
      else
        ok = false;
      continue;
    }
    // The amplifier takes the row's value with the row's own range: one
    // outside it is refused, naming the row, and not written.
    if (const truck::Checked c = truck::checkWrite(truck::bindingOf(row), double(row.raw)); !c) {
      LinkMessageBox(c.refusal);
      ok = false;
      continue;
    }
    // Split after the range check, which needs the whole number; the row then holds the low word
    // until ReadParameter merges the two again.
    if (row.index == 0x4017) {
      const auto words = truck::splitSerial(row.raw);
      serialHigh.raw = words.high;
      row.raw = words.low;
    }
    const int r = ReportWrite(WriteObject(row.index, row.subIndex, row.raw), Name(row));
    if (r == 0) return false;
    if (r == 2)
      readValues[i] = row.raw;
    else
      ok = false;
    if (row.index == 0x4017) {
      const int h = ReportWrite(WriteObject(serialHigh.index, serialHigh.subIndex, serialHigh.raw), Name(serialHigh));
      if (h == 0) return false;
      if (h == 1) ok = false;
    }
  }
  return ok;
}

// Object 0x2008 takes 1 before the parameter writes and 0 after them.
bool CPallet3710FSeries::SetWriteAccess(bool on) {
  const int r = Exchange(sdo::Download({0x2008, 0}, std::uint32_t(on ? 1 : 0)));
  if (r == 0) {
    LinkMessageBox(kWriteStopped);
    return false;
  }
  if (r == 1) {
    LinkMessageBox("Write error, abort received ");
    return false;
  }
  return true;
}

// Writing 1 to object 0x4536 asks the amplifier to store its parameters; WriteAndStore does so
// after closing write access.
bool CPallet3710FSeries::StoreParameters() {
  const int r = Exchange(sdo::Download({0x4536, 0}, std::uint32_t(1)));
  if (r == 0) {
    LinkMessageBox("Write Stopped, Check connection and retry.");
    return false;
  }
  if (r == 1) {
    LinkMessageBox("Write error, abort received ");
    return false;
  }
  return true;
}

// Once access is open, the three following steps all run even if one fails. A single refused row
// therefore neither leaves access open nor keeps the accepted rows from being stored. The message
// to re-key appears when all of them succeeded.
bool CPallet3710FSeries::WriteAndStore() {
  if (!SetWriteAccess(true)) return false;
  const bool written = WriteParameters(false);
  const bool closed = SetWriteAccess(false);
  const bool stored = StoreParameters();
  if (!written || !closed || !stored) return false;
  LinkMessageBox("Please re-key truck to activate new changes\nSelect OK after truck restarts");
  return true;
}

bool CPallet3710FSeries::HasChanges() const {
  for (int i = 0; i < paramCount; ++i)
    if (params[i].raw != readValues[i]) return true;
  return false;
}

// False covers three cases: nothing changed, the user declined, or the write failed.
bool CPallet3710FSeries::SendParameters() {
  if (!HasChanges()) return false;
  if (LinkMessageBox("Save changes to truck?", kYesNo) != IDYES) return false;
  return WriteAndStore();
}

// Read-only rows and rows with a number other than 0 keep their value. The store request is sent
// even if no row differed from its default.
bool CPallet3710FSeries::ResetToFactoryDefaults() {
  if (LinkMessageBox("Parameters will be reset to the Factory Defaults\nAre you sure?", kYesNo) != IDYES) return false;
  for (int i = 0; i < paramCount; ++i) {
    auto& row = params[i];
    if (!row.readOnly && row.number == 0) {
      row.raw = row.defaultRaw;
      SetDisplay(row);
    }
  }
  return WriteAndStore();
}

bool CPallet3710FSeries::EditParameter(int i, CNumericEntry& entry) {
  if (i < 0 || i >= paramCount || params[i].readOnly) return false;
  return EditPalletRow(params[i], entry);
}

// Joins three 16-bit words with points: 1, 4 and 12 give "1.4.12". They are gathered aside, so
// text does not end up with part of a version when a later word fails.
bool CPallet3710FSeries::ReadSoftwareVersion(std::uint8_t node, std::string& text) {
  text = "????";
  std::string parts;
  const std::uint8_t subs[3] = {2, 3, 6};
  for (int i = 0; i < 3; ++i) {
    // An abort carries no version: the manufacturer's version is read instead.
    if (Exchange(sdo::Upload({0x2011, subs[i]}), node) != 2) return link->ReadAmpSoftwareVersion(node, text);
    if (i) parts += ".";
    parts += std::to_string(support::load_le16(link->Reply().msg + 4));
  }
  text = parts;
  return true;
}

void CPallet3710FSeries::LoadTpaSoftware(const std::string& path, std::uint8_t node) {
  CPalletSoftwareFAmp loader(link);
  loader.LoadPackage(path, node);
}

// Creates the file empty, discarding what an existing one held. The error message names the file
// without its folder: "C:\data\a.str" is shown as "a.str".
bool CPallet3710FSeries::CreateSettingsFile(const std::string& path) {
  std::ofstream out(path, std::ios::trunc);
  if (!out) {
    const std::size_t slash = path.find_last_of("\\/");
    LinkMessageBox("Unable to open file " + (slash == std::string::npos ? path : path.substr(slash + 1)),
                   LINK_MB_ICONSTOP);
    return false;
  }
  return true;
}

// --- the error logs ---------------------------------------------------------------

std::string CPallet3710FSeries::FaultTablePath() const { return JoinFolder(g_ProgramFolder, "\\json_log.json"); }

// An entry takes two neighbouring objects: the first has the fault type in byte 4 and the flash
// code in byte 5, the second the time. A flash code missing from the table leaves the error code
// empty, and the time is still read. When false is returned the entry may be partly filled.
bool CPallet3710FSeries::ReadErrorLogEntry(pallet3710::ErrorLogEntry& entry, std::uint8_t slot,
                                           const std::map<std::uint8_t, std::string>& table) {
  const std::uint16_t object = std::uint16_t(pallet3710::kRingObject + slot);
  int r = Exchange(sdo::Upload({object, 0}));
  if (r == 0) {
    LinkMessageBox(kLogReadFailed);
    return false;
  }
  if (r == 1) return false;  // an aborted slot holds no error
  const std::uint8_t type = link->ReplyByte(4), key = link->ReplyByte(5);
  const auto found = table.find(key);
  entry.errorCode = found == table.end() ? std::string() : pallet3710::ChooseTypeCode(found->second, type);
  const std::uint16_t next = std::uint16_t(object + 1);
  r = Exchange(sdo::Upload({next, 0}));
  if (r == 0) {
    LinkMessageBox(kLogReadFailed);
    return false;
  }
  if (r == 1) return false;
  entry.time = ReplyValue();
  return true;
}

// The fault table is checked before the truck is asked anything, and one row lacking either code
// rejects it as a whole. An empty result means that the table or the ring position could not be
// used.
std::vector<pallet3710::ErrorLogEntry> CPallet3710FSeries::PullErrorLog(bool writeCsv) {
  std::vector<pallet3710::FaultRow> rows;
  bool ok = pallet3710::ReadFaultTable(FaultTablePath(), rows);
  for (const auto& r : rows) ok = ok && r.hasFlashCode && r.hasErrorCode;
  if (!ok) {
    LinkMessageBox(kPullFailed);
    return {};
  }
  const auto table = pallet3710::FlashCodeTable(rows);
  // The position must come from an answer and lie in the ring.
  if (Exchange(sdo::Upload({0x44F9, 0})) != 2 || !pallet3710::RingSlot(ReplyValue(), 0)) {
    LinkMessageBox(kPullFailed);
    return {};
  }
  // Copied out now, because the requests in the loop replace the reply it comes from.
  const std::int32_t position = ReplyValue();
  std::vector<pallet3710::ErrorLogEntry> entries;
  for (int k = 0; k < pallet3710::kRingEntries; ++k) {
    pallet3710::ErrorLogEntry e;
    (void)ReadErrorLogEntry(e, *pallet3710::RingSlot(position, k), table);
    // An entry is added even if its slot could not be read, so element k always belongs to step k
    // of the ring.
    entries.push_back(e);
  }
  if (writeCsv) (void)WriteErrorLogCsv(entries);
  return entries;
}

// Reads sub-indexes 3 to 6 of the fault's own object. A missing answer gives up with false,
// whereas an abort sets that field to 0, marks the entry unavailable and lets the remaining ones
// be read.
bool CPallet3710FSeries::ReadExtendedLogEntry(pallet3710::ErrorLogEntry& entry) {
  unsigned long object = 0;
  try {
    // Base 16 accepts the text with or without a leading "0x". Text that is not a number gives
    // index 0.
    object = std::stoul(entry.objectIndexText, nullptr, 16);
  } catch (...) {
    object = 0;
  }
  const std::uint16_t index = std::uint16_t(object);
  // The order follows the sub-indexes: 3 is the number of occurrences and 6 the fault type.
  int* fields[4] = {&entry.occurrences, &entry.lastTime, &entry.time, &entry.faultType};
  bool available = true;
  for (std::uint8_t sub = 3; sub <= 6; ++sub) {
    const int r = Exchange(sdo::Upload({index, sub}));
    if (r == 0) {
      LinkMessageBox(kLogReadFailed);
      return false;
    }
    if (r == 1) available = false;
    *fields[sub - 3] = r == 2 ? ReplyValue() : 0;
  }
  entry.unavailable = !available;
  // Must come after the loop, because sub-index 6 supplies the type by which the code is chosen.
  if (available) entry.errorCode = pallet3710::ChooseTypeCode(entry.errorCode, entry.faultType);
  return true;
}

// Makes one entry per row of the fault table. A missing answer ends the pull without a file. The
// result tells whether the log was read; WriteLog reports on the file itself.
bool CPallet3710FSeries::SaveExtendedLog() {
  std::vector<pallet3710::FaultRow> rows;
  if (!pallet3710::ReadFaultTable(FaultTablePath(), rows)) {
    LinkMessageBox(kPullFailed);
    return false;
  }
  std::vector<pallet3710::ErrorLogEntry> entries;
  for (const auto& r : rows) {
    pallet3710::ErrorLogEntry e;
    e.faultText = r.faultText;
    e.objectIndexText = r.objectIndex;
    e.flashCodeText = r.flashCode;
    e.errorCode = r.errorCode;
    if (!ReadExtendedLogEntry(e)) return false;
    entries.push_back(e);
  }
  (void)WriteExtendedLogCsv(entries);
  return true;
}

namespace {

// Shared by both logs, which differ in the kind within the file name and in the function that
// writes the rows. The name also carries the model code set by InitModel906C or InitModel916C, the
// serial number and the local time.
bool WriteLog(const std::string& kind, const std::string& modelCode, int serial,
              bool (*write)(const std::string&, const std::vector<pallet3710::ErrorLogEntry>&),
              const std::vector<pallet3710::ErrorLogEntry>& entries) {
  const std::string path =
      JoinFolder(g_ProgramFolder, "\\ErrorLogs\\" + pallet3710::ErrorLogFileName(kind, modelCode, serial, Now()));
  if (!write(path, entries)) {
    LinkMessageBox(kNoLogFolder);
    return false;
  }
  LinkMessageBox("Error log sucessfullly created in:\n" + path);
  return true;
}

}  // namespace

bool CPallet3710FSeries::WriteErrorLogCsv(const std::vector<pallet3710::ErrorLogEntry>& entries) {
  // The namespace is needed: inside this method the bare name would find the member function
  // itself.
  return WriteLog("ErrorLog", modelCode, serial, pallet3710::WriteErrorLogCsv, entries);
}

bool CPallet3710FSeries::WriteExtendedLogCsv(const std::vector<pallet3710::ErrorLogEntry>& entries) {
  return WriteLog("ExtendedLog", modelCode, serial, pallet3710::WriteExtendedLogCsv, entries);
}
