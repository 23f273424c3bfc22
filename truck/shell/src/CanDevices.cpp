// The device table, presence rules and library names of the connected-devices
// dialog.
#include "truck/shell/CanDevices.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "truck/Comm.h"
#include "truck/ErgIf.h"
#include "truck/FrameImageLoader.h"
#include "truck/LinkGlobals.h"
#include "truck/MailboxCanopen.h"
#include "truck/SdoImageLoader.h"
#include "truck/shell/TruckData.h"

// Selects the table's byte layout: below 2 the legacy parser runs, from 2 each entry has its own
// type and addresses, and from 5 an entry with a presence address also has a list of accepted
// values. While it is 0, IsPresent accepts each device.
std::uint8_t g_truckDataVersion = 0;

namespace {

// Puts the caller's cursor at the end of the data, so that nothing behind a broken table is read
// from a wrong position, and supplies the false to return.
bool Fail(const std::uint8_t*& cursor, const std::uint8_t* end) {
  cursor = end;
  return false;
}

}  // namespace

// Reads into locals and stores them only after the last entry, so a table that breaks off leaves
// the members and g_vmMailboxAddress as they were and moves only the cursor. The order of the
// reads is the byte layout.
bool CanDeviceTable::ParseCanDeviceTable(const std::uint8_t*& cursor, const std::uint8_t* end,
                                         CMailboxCanopen& mailbox) {
  if (g_truckDataVersion < 2) return ParseLegacyCanDeviceTable(cursor, end, mailbox);
  truckdata::Reader in{cursor, end};
  std::uint8_t count = 0;
  if (!in.u8(count)) return Fail(cursor, end);
  // An empty table ends right after its count byte: neither the word nor the mailbox address
  // follows, and the members keep their values.
  if (count == 0) {
    cursor = in.pos;
    return true;
  }
  std::uint16_t word = 0, mailboxAddress = 0;
  if (!in.u16(word) || !in.u16(mailboxAddress)) return Fail(cursor, end);
  std::vector<CanDeviceEntry> entries(count);
  for (CanDeviceEntry& e : entries) {
    std::uint8_t type = 0;
    bool ok = in.u8(type) && in.u8(e.node) && in.text(e.name) && in.u8(e.extraByte) && in.u16(e.presenceAddress);
    e.type = static_cast<char>(type);
    // The mask and values are in the data only when the presence address is not 0. Reading them
    // regardless would take the bytes of the next fields and shift the rest of the table. The
    // power-on value below follows the same rule.
    if (ok && e.presenceAddress != 0)
      ok = in.u16(e.presenceMask) && (g_truckDataVersion < 5 || in.text(e.presenceValues));
    ok = ok && in.u16(e.powerOnAddress);
    if (ok && e.powerOnAddress != 0) ok = in.u8(e.powerOnValue);
    ok = ok && in.u16(e.extraWord1) && in.u16(e.extraWord2) && in.u8(e.extraByte1) && in.u8(e.extraByte2);
    if (!ok) return Fail(cursor, end);
  }
  entryCount = count;
  tableWord = word;
  g_vmMailboxAddress = mailboxAddress;
  devices = std::move(entries);
  cursor = in.pos;
  return true;
}

// The legacy layout has one power-on address and value for the whole table, then a node and a name
// per device. The shared settings are copied into each entry, so AcquireDeviceVersions can treat
// both layouts alike.
bool CanDeviceTable::ParseLegacyCanDeviceTable(const std::uint8_t*& cursor, const std::uint8_t* end,
                                               CMailboxCanopen& mailbox) {
  truckdata::Reader in{cursor, end};
  std::uint8_t marker = 0;
  if (!in.u8(marker)) return Fail(cursor, end);
  // With a marker other than 1 no table follows; only the marker byte is consumed.
  if (marker != 1) {
    cursor = in.pos;
    return true;
  }
  std::uint8_t count = 0;
  if (!in.u8(count)) return Fail(cursor, end);
  if (count == 0) {
    mailbox.deviceNodes.clear();
    cursor = in.pos;
    return true;
  }
  std::uint16_t powerOnAddress = 0, word = 0, mailboxAddress = 0;
  std::uint8_t powerOnValue = 0;
  if (!in.u16(powerOnAddress) || !in.u8(powerOnValue) || !in.u16(word) || !in.u16(mailboxAddress))
    return Fail(cursor, end);
  std::vector<CanDeviceEntry> entries(count);
  std::vector<std::uint8_t> nodes;
  for (CanDeviceEntry& e : entries) {
    if (!in.u8(e.node) || !in.text(e.name)) return Fail(cursor, end);
    // Legacy data holds no type. With '6', ReadVersion uses the frame reader and ReaderCanId gives
    // 0x6B8 + 8 * node.
    e.type = '6';
    e.versionText = "?.??";
    e.powerOnAddress = powerOnAddress;
    e.powerOnValue = powerOnValue;
    nodes.push_back(e.node);
  }
  legacyPowerOnAddress = powerOnAddress;
  legacyPowerOnValue = powerOnValue;
  entryCount = count;
  tableWord = word;
  g_vmMailboxAddress = mailboxAddress;
  devices = std::move(entries);
  mailbox.deviceNodes = std::move(nodes);
  cursor = in.pos;
  return true;
}

namespace {

// The progress window of the acquisition, closed however it ends.
struct AcquisitionProgress {
  AcquisitionProgress() { CurrentLinkProgress().Open("", ""); }
  ~AcquisitionProgress() { CurrentLinkProgress().Close(); }
  void Status(const std::string& text) { CurrentLinkProgress().SetStatus(text); }
};

bool ReadVersion(DeviceVersionReaders& readers, CanDeviceEntry& e) {
  const std::uint32_t id = candevices::ReaderCanId(e.type, e.node);
  // An id of 0 means that the type's reader does not get its id here, so e.canId keeps its value.
  if (id != 0) e.canId = id;
  switch (e.type) {
    case '8':
      return readers.mailbox.ReadDeviceVersion(e);
    case 'B':
      return readers.sdo.ReadVersionText(e);
    case 'D':
      return readers.sdo.ReadVersionTextReversed(e);
    case 'E':
      return readers.sdo.ReadVersionTextNoZeros(e);
    default:
      return readers.frame.ReadVersion(e);
  }
}

}  // namespace

// Walks the table once, drops devices that are absent or fail the gate, and reads versions: of all
// the rest for refreshIndex -1, otherwise only of the entry at that index, counted before any is
// dropped. lines gets one text per kept device, also for those not read again. Failed reads do not
// stop the loop; their messages are shown together at the end and returned.
std::string CanDeviceTable::AcquireDeviceVersions(DeviceVersionReaders& readers, int refreshIndex,
                                                  std::vector<std::string>& lines) {
  AcquisitionProgress progress;
  lines.clear();
  std::string errors;
  std::size_t kept = 0;
  // devices is not shrunk when entries are dropped, so entryCount marks its valid part and keeps
  // the stale tail out of later runs.
  const std::size_t count = std::min<std::size_t>(entryCount, devices.size());
  for (std::size_t i = 0; i < count; ++i) {
    CanDeviceEntry& e = devices[i];
    if (g_truckDataVersion >= 2 && e.presenceAddress != 0) {
      bool present = true;
      try {
        present = candevices::IsPresent(g_truckDataVersion, e, g_pErgIf->ReadWord(e.presenceAddress));
      } catch (const CComm::CommErr&) {
        LinkMessageBox("Communications error, Download aborted.", LINK_MB_ICONSTOP);
      }
      if (!present) continue;
    }
    // The gate also runs when another device is being refreshed, so refreshing one entry can
    // remove a type 'D' entry.
    if (e.type == 'D') {
      if (!readers.sdo.PassesVersionGate(e)) continue;
      LinkSleep(20);
    }
    if (refreshIndex == -1 || refreshIndex == static_cast<int>(i)) {
      e.versionText = "???";
      if (e.powerOnAddress != 0) {
        progress.Status("Powering on " + e.name);
        // Writing 0 first makes the address change even if it already held powerOnValue. The
        // device then gets 2.5 seconds before its version is requested.
        g_pErgIf->WriteByte(e.powerOnAddress, 0);
        g_pErgIf->WriteByte(e.powerOnAddress, e.powerOnValue);
        LinkSleep(2500);
      }
      progress.Status("Acquiring " + e.name + " software version");
      if (!ReadVersion(readers, e)) errors += "Unable to acquire " + e.name + " software version!\n";
    }
    lines.push_back(candevices::ListLine(e));
    // Closes the gaps in place. kept never passes i, so no unread entry is overwritten: with the
    // second of three devices absent, the third moves from index 2 to 1 and kept ends at 2.
    if (kept != i) devices[kept] = e;
    ++kept;
  }
  entryCount = static_cast<std::uint8_t>(kept);
  // Only a node list already in use is rebuilt, to match the kept devices; an empty one stays
  // empty.
  if (!readers.mailbox.deviceNodes.empty()) {
    readers.mailbox.deviceNodes.clear();
    for (std::size_t i = 0; i < kept; ++i) readers.mailbox.deviceNodes.push_back(devices[i].node);
  }
  if (!errors.empty()) LinkMessageBox(errors);
  return errors;
}

namespace candevices {

// Below version 5 any set bit under the mask means present. From 5 the masked bits are shifted
// down to the mask's lowest bit and looked up in a list of decimals parted by '|': mask 0x0030 and
// word 0x0025 give 0x20, shifted to 2, which "1|2" accepts.
bool IsPresent(unsigned tableVersion, const CanDeviceEntry& entry, std::uint16_t word) {
  if (tableVersion < 2 || entry.presenceAddress == 0) return true;
  unsigned value = word & entry.presenceMask;
  if (tableVersion < 5) return value != 0;
  // The test for 0 ends the loop for an empty mask, which has no set bit to reach.
  for (unsigned mask = entry.presenceMask; mask != 0 && (mask & 1u) == 0; mask >>= 1) value >>= 1;
  const std::string& values = entry.presenceValues;
  std::size_t start = 0;
  // An empty list yields one empty token, which sscanf does not read as a number, so the device
  // counts as absent.
  while (start <= values.size()) {
    std::size_t bar = values.find('|', start);
    if (bar == std::string::npos) bar = values.size();
    const std::string token = values.substr(start, bar - start);
    int v = 0;
    if (std::sscanf(token.c_str(), "%d", &v) == 1 && v >= 0 && static_cast<unsigned>(v) == value) return true;
    start = bar + 1;
  }
  return false;
}

std::uint32_t ReaderCanId(char type, std::uint8_t node) {
  switch (type) {
    case '6':
      return 0x6B8u + 8u * node;
    case '7':
    case '5':
      return 0x6E0u + 2u * node;
    case '8':
    case 'B':
    case 'D':
    case 'E':
      return 0;
    default:
      return 0x680u + node;
  }
}

std::string ListLine(const CanDeviceEntry& entry) { return entry.name + " (Version " + entry.versionText + ")"; }

std::string VersionPrefix(char type) {
  switch (type) {
    case '1':
      return "CM ";
    case '2':
      return "DM ";
    case '3':
      return "GM ";
    case '5':
    case '6':
    case '7':
    case '8':
      return "PA ";
    case 'B':
      return "RCM ";
    case 'D':
      return "CCC ";
    case 'E':
      return "OCSS ";
    default:
      return "";
  }
}

std::string LibraryExtension(std::uint8_t extraByte, char kind) {
  switch (extraByte) {
    case 'S':
      return "s19";
    case '7':
      return "s37";
    case 'B':
      return kind == 'F' ? "zip" : "cbf";
    case 'E':
      return "epf";
    default:
      return "hex";
  }
}

namespace {

// count characters from pos, cut at the end of s (none when pos is past it).
std::string Sub(const std::string& s, std::size_t pos, std::size_t count) {
  return pos >= s.size() ? std::string() : s.substr(pos, count);
}

// A full stop before the character at i, or at the end when s is shorter.
std::string DotAt(std::string s, std::size_t i) {
  s.insert(std::min(i, s.size()), 1, '.');
  return s;
}

// what must not be empty, since an empty text is found again after each erase and the loop would
// not end.
void RemoveAll(std::string& s, const std::string& what) {
  for (std::size_t at; (at = s.find(what)) != std::string::npos;) s.erase(at, what.size());
}

// The size test comes first because the subtraction would wrap for a name shorter than the tail.
bool EndsWith(const std::string& s, const char* tail) {
  const std::string t(tail);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

}  // namespace

// The device letter is at index 4 of the name and the version starts at index 5. An unlisted
// letter leaves text as passed in, and the result is still true.
bool VersionTextFromFileName(std::string& text, const std::string& name, char kind) {
  const std::size_t n = name.size();
  if (n < 8 || (n > 18 && kind != 'F') || (n > 20 && kind == 'F')) return false;
  const char t = name[4];
  const std::size_t dot = name.find('.');
  const std::size_t p = dot == std::string::npos ? 8 : dot;
  // Counts the characters from index 5 up to the dot. "666012345.s19" has its dot at 9, so v is 4,
  // "2345" is taken, and the dot set at index 5 gives "CM 23.45".
  const std::size_t v = p > 5 ? p - 5 : 0;
  switch (t) {
    case '1':
    case '2':
    case '3':
      text = DotAt(VersionPrefix(t) + Sub(name, 5, v), 5);
      break;
    case '7':
      text = DotAt("PA " + Sub(name, 5, 3), 5);
      break;
    case '5':
      text = DotAt("PA " + Sub(name, 5, 3), 4);
      break;
    case '6':
      // Starts at index 4, so the letter '6' itself becomes part of the version text;
      // FileNameFromVersionText therefore does not add it again.
      text = "PA " + Sub(name, 4, 4);
      break;
    case '8':
      if (kind == 'F') {
        text = "PA " + Sub(name, 5, v);
        std::replace(text.begin(), text.end(), '_', '.');
      } else {
        if (n > 14) return false;
        const std::size_t count = n == 12 ? 3 : n == 13 ? 4 : n == 14 ? 5 : 4;
        text = DotAt("PA " + Sub(name, 5, count), n >= 12 && n <= 14 ? 5 : 4);
      }
      break;
    case 'B':
    case 'D':
    case 'E':
      text = VersionPrefix(t) + Sub(name, 5, v);
      break;
    default:
      break;
  }
  if (EndsWith(name, "trk")) text += " Upload";
  if (EndsWith(name, "fsp")) text += "pkg";
  return true;
}

// Goes the other way from VersionTextFromFileName: "CM 23.45" with model "6660" and t '1' gives
// "666012345.s19". The entry's prefix and suffix must be in capitals to be stripped, as RemoveAll
// matches case.
std::string FileNameFromVersionText(const std::string& entry, const std::string& modelCode, char t, char kind) {
  std::string text = entry;
  const std::size_t length = text.size();
  std::string name = modelCode;
  std::string extension = ".hex";
  // The device's prefix, the extension of its released files.
  static const struct {
    const char* start;
    const char* prefix;
    const char* extension;
  } kPlain[] = {{"DM", "DM ", ".s19"},   {"CM", "CM ", ".s19"},   {"GM", "GM ", ".s37"},
                {"RCM", "RCM ", ".s37"}, {"CCC", "CCC ", ".s37"}, {"OCSS", "OCSS ", ".s37"}};
  auto plain = [&](const char* prefix, const char* ext) {
    std::string rest = text;
    RemoveAll(rest, " UPLOAD");
    RemoveAll(rest, prefix);
    RemoveAll(rest, "PKG");
    name += t;
    name += rest;
    extension = ext;
  };
  auto starts = [&](const char* s) { return text.rfind(s, 0) == 0; };
  if (starts("PA")) {
    // For kind 'F' the dots become underscores, which survive the removal of dots from name
    // further down.
    if (kind == 'F')
      std::replace(text.begin(), text.end(), '.', '_');
    else
      RemoveAll(text, ".");
    if (t == '8' && kind == 'F') {
      name += t;
      name += Sub(text, 3, length - 3);
      extension = ".zip";
    } else if (t == '8') {
      name += t;
      // length was taken before the dot went, so 4 covers the prefix and that dot: "PA 12.34" has
      // 8 characters, which leaves 4 for "1234".
      name += Sub(text, 3, length > 4 ? length - 4 : 0);
      RemoveAll(name, " UPLOAD");
      extension = ".cbf";
    } else if (t == '7' || t == '5') {
      name += t;
      name += Sub(text, 3, 4);
      if (t == '5') extension = ".epf";
    } else {
      name += Sub(text, 3, 4);
    }
  } else {
    // The prefixes do not start one another, so their order does not matter.
    for (const auto& row : kPlain)
      if (starts(row.start)) {
        plain(row.prefix, row.extension);
        break;
      }
  }
  // The extension is still held apart here, so its own dot is kept.
  RemoveAll(name, ".");
  RemoveAll(name, " ");
  // Searches text, because the suffix may already be gone from name. PKG is tested last and wins
  // over UPLOAD.
  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper.find("UPLOAD") != std::string::npos) extension = ".trk";
  if (upper.find("PKG") != std::string::npos) {
    RemoveAll(name, "PKG");
    extension = ".fsp";
  }
  return name + extension;
}

}  // namespace candevices
