// The parameter transfer of CDurnak: adapting the brand tables to the
// connected truck, the model check, reading and writing the tables in the
// three performance modes, the maker and flash defaults and the packed words.
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "truck/LinkGlobals.h"
#include <truck/tables/brand.h>
#include <truck/tables/defs.h>

#include "truck/brand/Durnak.h"

namespace {

// Elsewhere the position in this array doubles as the mode slot and as the index of the matching
// status text, so the L, P, H order must stay.
constexpr int kModes[3] = {kModeL, kModeP, kModeH};

bool named(const TruckParam& e, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (e.name == n) return true;
  return false;
}

bool isAlarm(const std::string& f) { return f == "TAlarm" || f == "LAlarm" || f == "PBAlarm"; }
// Recognises the entry by its address rather than its name. The truck keeps these options in one
// packed word, so such an entry is read into and written from optionWord.
bool isOptionWordEntry(const TruckParam& e) { return e.index == 0x2006 && e.subIndex == 0x23; }

// Turns a mode constant into slot 0, 1 or 2. A mode that is neither kModeL nor kModeP lands in
// slot 2, the H slot.
float& modeValue(LphParam& e, int mode) { return e.valueFor(mode == kModeL ? 0 : mode == kModeP ? 1 : 2); }
float& modeRead(LphParam& e, int mode) { return e.readFor(mode == kModeL ? 0 : mode == kModeP ? 1 : 2); }

// One parameter and its address in both software layouts. The index is held as well as the
// sub-index because some parameters, such as "Lift Min Potentiometer", move between 0x2003 and
// 0x2006.
struct MapRow {
  const char* name;
  std::uint16_t currentIndex;
  std::uint8_t currentSub;
  std::uint16_t legacyIndex;
  std::uint8_t legacySub;
};

// The two layouts overlap: 0x2006 sub 14 is "Traction Digital Input Speed" in the current one and
// "Traction Turtle Speed" in the legacy one. With the wrong column chosen, a write would therefore
// change a different parameter.
constexpr MapRow kSubIndexMap[] = {
    {"Traction Turtle Speed", 0x2006, 12, 0x2006, 14},
    {"Traction Digital Input Speed", 0x2006, 14, 0x2006, 16},
    {"Lift Turtle Speed", 0x2006, 8, 0x2006, 10},
    {"Lift Digital Input", 0x2006, 9, 0x2006, 11},
    {"Bottlers Tilt", 0x2006, 24, 0x2006, 28},
    {"Mast Switch Limit", 0x2006, 25, 0x2006, 29},
    {"High Speed Limit", 0x2006, 26, 0x2006, 30},
    {"Lift Limit with Bypass", 0x2006, 27, 0x2006, 31},
    {"Traction Frequency Creep", 0x2006, 15, 0x2006, 17},
    {"Traction Brake Pedal Speed", 0x2006, 13, 0x2006, 15},
    {"Steer Assist Speed", 0x2006, 7, 0x2006, 9},
    {"Lift Min Potentiometer", 0x2003, 9, 0x2006, 7},
    {"Lift Max Potentiometer", 0x2003, 10, 0x2006, 8},
    {"Traction Min Potentiometer", 0x2003, 11, 0x2006, 22},
    {"Traction Max Potentiometer", 0x2003, 12, 0x2006, 23},
    {"Minimum Lift Speed", 0x2006, 10, 0x2006, 12},
    {"Traction Throttle 0 Zone", 0x2006, 17, 0x2006, 19},
    {"Traction Throttle X Point", 0x2006, 18, 0x2006, 20},
    {"Traction Throttle Y Point", 0x2006, 19, 0x2006, 21},
    {"Max Angle", 0x2006, 20, 0x2006, 24},
    {"Angle Threshold2", 0x2006, 22, 0x2006, 26},
    {"Angle Threshold", 0x2006, 21, 0x2006, 25},
    {"Angle Reduction Y Point", 0x2006, 28, 0x2006, 32},
    {"Gear Ratio", 0x2006, 23, 0x2006, 27},
};

}  // namespace

// The armrest decides which table holds the lift side. The flag is loaded on each call, and
// callers that need one table for a whole run keep the returned span.
std::span<LphParam> CDurnak::liftTable() {
  if (armrestPresent.load()) return tables.HydraulicLphParams;
  return tables.LiftLphParams;
}

// Matches by name, because the addresses are what gets overwritten. That makes it repeatable in
// either direction, and entries without a row keep their address. A level of 0 set here takes an
// entry out of reading and writing.
void CDurnak::ApplySubIndexMap(bool legacy) {
  const std::string& vm = nodes[4].softwareVersion;
  for (TruckParam& e : generalTable()) {
    for (const MapRow& m : kSubIndexMap) {
      if (e.name == m.name) {
        e.index = legacy ? m.legacyIndex : m.currentIndex;
        e.subIndex = legacy ? m.legacySub : m.currentSub;
        break;
      }
    }
    if (named(e, {"Cornering Max Speed", "BSOC 100% Adjust", "BSOC 0% Adjust"})) e.level = legacy ? 0 : 4;
    if (!legacy && (truckType == 15 || truckType == 16) &&
        named(e, {"Traction Throttle XL Point", "Traction Throttle XH Point", "Traction Throttle YL Point",
                  "Traction Throttle YH Point", "Traction Throttle MAX Point"}))
      e.level = VersionAtLeast(vm, "05.8") ? 4 : 0;
  }
}

// Needs truckType and the software version of node 4 to be set beforehand, since both choose the
// layout and the levels. The transfer methods then go by the level: 0 means the entry is neither
// read nor written.
void CDurnak::AdaptParameterTables() {
  // Zero-filled, so a read that leaves the buffer untouched gives a generation byte of 0, which is
  // handled as generation 1 with outputSetFlag left false.
  char name[12] = {};
  if (!ReadDeviceName(name, sizeof name)) LinkMessageBox("Unable to read Manufacture device name");
  const std::uint8_t generationByte = std::uint8_t(name[5]);
  outputSetFlag = false;
  if (generationByte == 2) {
    deviceGeneration = 2;
    outputSetFlag = true;
  } else {
    deviceGeneration = 1;
  }
  // Types 13 to 16 and devices with generation byte 1 use the current layout whatever their
  // version. For the rest the version text decides.
  const std::string& vm = nodes[4].softwareVersion;
  if (truckType >= 13 && truckType <= 16) {
    LegacyVmSoftware = false;
  } else if (generationByte == 1) {
    LegacyVmSoftware = false;
    outputSetFlag = true;
  } else {
    // A character comparison, which orders zero-padded versions properly: "02.7" is legacy, "02.8"
    // is not. An empty version sorts first and so counts as legacy.
    LegacyVmSoftware = vm.compare("02.8") < 0;
  }
  // Has to come before the loop below, which picks entries by the addresses set here.
  ApplySubIndexMap(LegacyVmSoftware);
  // Last sub-index of the block in 0x2006 that an armrest switches off. "Traction Turtle Speed" is
  // at 12 in the current layout and at 14 in the legacy one, so it stays just outside the block in
  // both.
  const int upper = LegacyVmSoftware ? 13 : 11;
  const bool armrest = armrestPresent.load();
  const bool slaveKind = tractionAmplifierKind == 2 || tractionAmplifierKind == 5;

  for (TruckParam& e : generalTable()) {
    if (armrest && e.index == 0x2006 && e.subIndex >= 4 && e.subIndex <= upper) e.level = 0;
    // In the current layout these two are in 0x2003, out of reach of the 0x2006 range test above,
    // so they are switched off by name.
    if (armrest && e.index == 0x2003 && named(e, {"Lift Min Potentiometer", "Lift Max Potentiometer"})) e.level = 0;
    if (e.node == 8) e.level = armrest ? 2 : 0;
    if (!slaveKind) {
      if (named(e,
                {"Max Angle", "Angle Threshold2", "Angle Threshold", "Angle Reduction Y Point", "Cornering Max Speed"}))
        e.level = 0;
      if (e.node == 2 && (e.index == 0x2098 || e.index == 0x20F3 || e.index == 0x20F9)) e.level = 0;
      if (e.node == 2 && e.index == 0x20CB)
        e.index = 0x20DB;
      else if (e.node == 2 && e.index == 0x20CD)
        e.index = 0x20DC;
    }
    // The range -127 to 127 is more than a limit: ReadTruckParameters takes exactly this pair as
    // the sign that the raw value is a signed byte.
    if (tractionAmplifierKind == 5 && e.node == 2 && (e.index == 0x20CB || e.index == 0x20CD)) {
      e.min = -127;
      e.max = 127;
      e.scale = 10;
      e.format = "%3.1f";
    }
    if (e.node == 4) {
      if (e.name == "Year of Manufacture" && !LegacyVmSoftware) {
        if (VersionAtLeast(vm, "04.6")) {
          e.level = 7;
        } else {
          e.level = 0;
          // -1 stands for no known year. SetFactoryDefaults then leaves the year entry alone, and
          // an adopting read may fill the year in from the truck.
          TruckYearOfManufacture = -1;
        }
      }
      if (truckType >= 13 && truckType <= 16) {
        if (named(e, {"Working Lights", "Warning Light"})) e.level = 0;
      } else if (!outputSetFlag) {
        if (named(e, {"Bottlers Tilt", "Lift Limit with Bypass", "Mast Switch Limit", "High Speed Limit",
                      "Lift/Lower EV", "Tilt EV", "Angle Reduction Y Point"}))
          e.level = 0;
        if (named(e, {"Working Lights", "Warning Light"})) e.level = 4;
      } else {
        if (e.name == "Bottlers Tilt") e.level = 6;
        if (e.name == "Lift Limit with Bypass") e.level = 4;
        if (named(e, {"Mast Switch Limit", "High Speed Limit", "Angle Reduction Y Point"})) e.level = 2;
        if (named(e, {"Lift/Lower EV", "Tilt EV"})) e.level = 3;
        if (named(e, {"Working Lights", "Warning Light"})) e.level = 0;
      }
      // Placed after the output cases so that its 0 has the last word for these three names.
      if (deviceGeneration != 2 && named(e, {"Kestrom", "Brevon", "Fenwar"})) e.level = 0;
    }
  }
  for (auto table : {std::span<LphParam>(tables.TractionLphParams), std::span<LphParam>(tables.LiftLphParams)})
    for (LphParam& e : table)
      if (e.name == "10% BSOC Cutback Speed") e.level = LegacyVmSoftware ? 0 : 4;
  // Runs by index because the position of the tilt record is remembered, letting
  // WriteTruckParameters copy a new tilt value straight into it.
  for (std::size_t i = 0; i < tables.HydraulicLphParams.size(); ++i) {
    LphParam& e = tables.HydraulicLphParams[i];
    if (e.name == "10% BSOC Cutback Speed") e.level = LegacyVmSoftware ? 0 : 4;
    if (e.index == 0x2002 && e.subIndex == 20) {
      if (truckType == 15 || truckType == 16) {
        e.level = 5;
        bottlersTiltRecord = std::int32_t(i);
      } else {
        e.level = 0;
      }
    }
  }
}

// The variant table is asked first and settles the type when it knows the hardware. Otherwise the
// first three characters of the hardware version are held against the selected model code. A false
// return makes ReadTruckParameters stop.
bool CDurnak::CheckConnectedModel() {
  const std::string& h = nodes[4].hardwareVersion;
  const std::string& c = SelectedModelCode;
  const int column = batteryType == 2 ? 2 : 1;
  if (int t = truck::truckTypeForVariant(h, column)) {
    truckType = t;
    return true;
  }
  auto refuse = [](const char* text) {
    LinkMessageBox(text);
    return false;
  };
  const std::string_view head = std::string_view(h).substr(0, 3);
  if (head == "660") {
    if (c == "803A") {
      truckType = batteryType == 2 ? 14 : 13;
      return true;
    }
    if (c == "8039") return refuse("Model Connected is not 6800");
    if (c == "804F") return refuse("Model Connected is not 6650");
  } else if (head == "665") {
    if (c == "804F") {
      truckType = batteryType == 2 ? 16 : 15;
      return true;
    }
    if (c == "8039") return refuse("Model Connected is not 6800");
    if (c == "803A") return refuse("Model Connected is not 6600");
  } else if (head == "680") {
    if (c == "803A") return refuse("Model Connected is not 6600");
    if (c == "804F") return refuse("Model Connected is not 6650");
  }
  // Reached when neither the table nor a listed pair applies, for example an unknown prefix. The
  // model is accepted and truckType keeps its earlier value.
  return true;
}

// Without adopt only the read values are refreshed, so edited values survive and still show as
// differences for the next write. Returns 1 when done and 0 when the model check, the mode read, a
// mode switch or the user ends it.
int CDurnak::ReadTruckParameters(bool adopt) {
  LinkProgress& progress = CurrentLinkProgress();
  std::span<LphParam> lift = liftTable();
  const int steps = int(3 * (tractionTable().size() + lift.size()) + generalTable().size());
  progress.Open("Reading...", "Reading parameter settings from truck");
  progress.SetRange(0, steps);
  int pos = 0;
  for (TruckParam& e : generalTable()) {
    progress.SetPos(++pos);
    if (e.level > 0) {
      std::int32_t raw = 0;
      if (!ReadParameter(e.node, e.index, e.subIndex, &raw)) {
        // The entry keeps its last values; the read goes on.
        LinkMessageBox("Unable to read parameter");
      } else {
        // Sign-extends the low byte: a raw 0xF6 becomes -10 instead of 246.
        if (e.min == -127 && e.max == 127) raw = std::int8_t(raw & 0xFF);
        // The truck holds these speeds in units of 30 rpm, so a raw 100 becomes 3000.
        // WriteTruckParameters divides by 30 again.
        if (e.unit == "Rpm")
          raw *= 30;
        else if (isOptionWordEntry(e))
          optionWord = raw;
        e.readValue = float(raw);
        if (adopt) {
          e.value = e.readValue;
          if (e.name == "Year of Manufacture" && TruckYearOfManufacture == -1) TruckYearOfManufacture = raw;
          if (isAlarm(e.format)) alarmWord = raw & 0xFF;
          if (e.format == "Lights") {
            lightsWord = raw;
            // Bit 2 of the lights word carries the alarm state, the same bit SetAlarmBits sets and
            // clears.
            AlarmActive = (raw >> 2) & 1;
          }
        }
      }
    }
    // Stands outside the level test, so the check also runs when the battery type was not read,
    // using the value the entry already holds. It has to follow the read, because the battery type
    // selects the truck type.
    if (e.name == "Battery Type") {
      batteryType = std::int32_t(e.value);
      if (!CheckConnectedModel()) {
        progress.Close();
        return 0;
      }
    }
  }
  // Relies on the serial number being the first entry of the general table.
  serialNumber = std::int32_t(generalTable()[0].value);
  std::int32_t mode = 0;
  // The value itself is not used afterwards. A failure here ends the transfer before the truck is
  // switched between modes.
  if (!ReadParameter(4, 0x2004, 7, &mode)) {
    LinkMessageBox("Unable to read mode");
    progress.Close();
    return 0;
  }
  try {
    // The same addresses are read three times. The mode set just before decides which slot of the
    // entry receives the answer.
    for (int m : kModes) {
      SetPerformanceMode(m);
      for (auto table : {tractionTable(), lift}) {
        for (LphParam& e : table) {
          progress.SetPos(++pos);
          if (e.level <= 0) continue;
          std::int32_t raw = 0;
          if (!ReadParameter(e.node, e.index, e.subIndex, &raw)) {
            if (LinkMessageBox("Unable to read a parameter\nOK to Continue with next parameter or Cancel",
                               LINK_MB_OKCANCEL) != LINK_IDOK) {
              progress.Close();
              return 0;
            }
            continue;
          }
          modeRead(e, m) = float(raw);
          if (adopt) modeValue(e, m) = float(raw);
        }
      }
    }
    SetPerformanceMode(kModeL);
  } catch (const WriteEx&) {
    // The modes were not all read: reporting the read as done would let a
    // later write send values that never came from the truck.
    progress.Close();
    return 0;
  }
  progress.Close();
  return 1;
}

// Expects the truck to be in the given mode already. Only entries whose value differs from the
// last read are sent. The flags are only ever raised here, so the caller clears them first and
// stores just the nodes that changed.
void CDurnak::WriteModeTables(int node, int mode, bool* store4, bool* store8) {
  for (auto table : {tractionTable(), liftTable()}) {
    for (LphParam& e : table) {
      if (e.level < 1 || (node != -1 && e.node != node)) continue;
      if (modeValue(e, mode) == modeRead(e, mode)) continue;
      if (e.node == 4) *store4 = true;
      if (e.node == 8) *store8 = true;
      // The value as the table holds it: the write refuses one that is not
      // whole or finite rather than a cast making a number of it.
      WriteParameter(e.node, e.index, e.subIndex, std::trunc(double(modeValue(e, mode))));
    }
  }
}

// A node of -1 stands for all nodes. General entries are written and stored first, then the mode
// tables, each mode being stored before the next is selected.
void CDurnak::WriteTruckParameters(int node) {
  LinkProgress& progress = CurrentLinkProgress();
  std::span<LphParam> lift = liftTable();
  progress.Open("Writing...", "Writing parameter settings to truck");
  progress.SetRange(0, int(3 * (tractionTable().size() + lift.size()) + generalTable().size()));
  int pos = 0;
  try {
    bool touched[16] = {};
    for (TruckParam& e : generalTable()) {
      progress.SetPos(++pos);
      // Comparing with the last value read keeps unchanged parameters off the bus and their nodes
      // out of the store step.
      if (e.level < 1 || (node != -1 && e.node != node) || e.value == e.readValue) continue;
      touched[e.node & 15] = true;
      double v = std::trunc(double(e.value));
      if (e.unit == "Rpm") v = std::trunc(double(e.value) / 30);
      // Forgets the remembered year, so the next adopting read takes it from the truck.
      if (e.name == "Year of Manufacture") TruckYearOfManufacture = -1;
      if (e.name == "Serial Number") {
        WriteSerialNumber(v);
      } else if (e.name == "Battery Type") {
      } else if (isAlarm(e.format)) {
        // The alarm entries are parts of one packed word, so the whole word goes out rather than
        // the value of the single entry.
        WriteParameter(e.node, e.index, e.subIndex, alarmWord);
      } else if (e.format == "Lights") {
        WriteParameter(e.node, e.index, e.subIndex, lightsWord);
      } else if (e.name == "Bottlers Tilt") {
        WriteParameter(e.node, e.index, e.subIndex, v);
        if (armrestPresent.load() && (truckType == 15 || truckType == 16)) {
          // The tilt is also a per-mode record in the hydraulic table. Copying it to all three
          // modes lets WriteModeTables send it where it differs. The modulo keeps the remembered
          // position inside a table that is not empty.
          LphParam& b = tables.HydraulicLphParams[std::size_t(bottlersTiltRecord) % tables.HydraulicLphParams.size()];
          b.valueL = b.valueP = b.valueH = e.value;
        }
        if (v != 0) {
          // A non-zero tilt turns on bits 0x08 and 0x10 of the lights word. Zero leaves them as
          // they are; 0x10 is also set by "Lift Limit with Bypass".
          lightsWord |= 0x18;
          WriteParameter(4, 0x2006, 3, lightsWord);
        }
      } else if (e.name == "Lift Limit with Bypass") {
        WriteParameter(e.node, e.index, e.subIndex, v);
        if (v != 0) {
          lightsWord |= 0x10;
          WriteParameter(4, 0x2006, 3, lightsWord);
        }
      } else if (isOptionWordEntry(e)) {
        WriteParameter(4, 0x2006, 0x23, optionWord);
      } else {
        WriteParameter(e.node, e.index, e.subIndex, v);
      }
    }
    for (int n : {4, 12, 2, 5})
      if (touched[n]) StoreParameters(n);
    if (touched[8] && armrestPresent.load()) {
      StoreParameters(8);
      StoreArmrestParameters();
    }
    LinkSleep(500);
    // The mode tables are only gone through for nodes 4 and 8, the two nodes WriteModeTables
    // reports for storing.
    if (node == -1 || node == 4 || node == 8) {
      std::int32_t unused = 0;
      ReadParameter(4, 0x2004, 7, &unused);
      for (int m : kModes) {
        SetPerformanceMode(m);
        bool store4 = false, store8 = false;
        WriteModeTables(node, m, &store4, &store8);
        if (store4) StoreParameters(4);
        if (store8 && armrestPresent.load()) StoreParameters(8);
        LinkSleep(500);
      }
      // Leaves the truck in L mode, as a completed read does.
      SetPerformanceMode(kModeL);
    }
  } catch (const WriteEx&) {
    // The write showed its message; the operation ends here.
  }
  progress.Close();
}

bool CDurnak::SetFactoryDefaults() {
  if (truckType == 0) {
    // Type 0 has no column. Without this stop, the arithmetic below would wrap round to column 15,
    // that of type 16.
    LinkMessageBox("Unknown Truck Type, Unable to set Corlund Defaults");
    return false;
  }
  const std::size_t column = std::size_t(truckType - 1) % 16;
  const bool late = VersionAtLeast(nodes[4].softwareVersion, "05.8") && (truckType == 15 || truckType == 16);
  for (TruckParam& e : generalTable()) {
    if (e.name == "Year of Manufacture" && e.level != 0 && TruckYearOfManufacture != -1)
      e.value = float(TruckYearOfManufacture);
    for (const truck::TypeDefaults& d : truck::defs::TruckConfigDefaults) {
      if (e.name != d.name) continue;
      const float v = d.byType[column];
      // kNoDefault marks a gap in the table: the entry keeps its present value, and the packed
      // words and the gear ratio stay untouched.
      if (v != truck::kNoDefault) {
        e.value = v;
        if (isAlarm(e.format))
          SetAlarmBits(e);
        else if (e.format == "Lights" && e.level != 0)
          SetLightsBits(e);
        else if (isOptionWordEntry(e))
          SetOptionBits(e);
        if (e.name == "Gear Ratio") TruckGearRatio = int(e.value);
        if (named(e, {"BSOC 0% Adjust", "BSOC 100% Adjust"})) {
          if (truckType == 12)
            e.value = 7;
          else if (truckType == 6 && tractionAmplifierKind == 3)
            e.value = 5;
        }
      }
      break;
    }
    // Comes after the table lookup so that these values win. They are matched by address in the
    // current layout, where 0x2006 sub 17, 18 and 19 are the throttle 0 zone, X point and Y point,
    // giving 2, 60 and 33.
    if (late) {
      struct Fixed {
        std::uint16_t index;
        std::uint8_t sub;
        float value;
      };
      static constexpr Fixed kFixed[] = {{0x2003, 23, 40}, {0x2003, 24, 74}, {0x2003, 25, 5},  {0x2003, 26, 65},
                                         {0x2003, 27, 98}, {0x2006, 17, 2},  {0x2006, 18, 60}, {0x2006, 19, 33}};
      for (const Fixed& f : kFixed)
        if (e.index == f.index && e.subIndex == f.sub) e.value = f.value;
    }
  }
  auto applyModes = [column](std::span<LphParam> rows, std::span<const truck::LphTypeDefaults> defaults) {
    for (LphParam& e : rows) {
      for (const truck::LphTypeDefaults& d : defaults) {
        if (e.name != d.name) continue;
        for (int m = 0; m < 3; ++m) {
          // Three modes lie side by side for each type: type 5 in P mode is 4 * 3 + 1 = 13.
          const float v = d.byTypeAndMode[column * 3 + std::size_t(m)];
          if (v != truck::kNoDefault) e.valueFor(m) = v;
        }
        break;
      }
    }
  };
  applyModes(tractionTable(), truck::defs::TractionLphDefaults);
  if (armrestPresent.load())
    applyModes(tables.HydraulicLphParams, truck::defs::HydraulicLphDefaults);
  else
    applyModes(tables.LiftLphParams, truck::defs::LiftLphDefaults);
  // Sends only what now differs from the last read, so current read values decide how much is
  // written.
  WriteTruckParameters(-1);
  return false;
}

// Restores one mode at a time: select the mode, restore, store, then restart node 4 and wait for
// it before going on to the next mode.
void CDurnak::RestoreDefaultParameters() {
  LinkProgress& progress = CurrentLinkProgress();
  progress.Open("Restoring...", "Restoring default parameter settings from flash memory");
  std::int32_t mode = 0;
  if (!ReadParameter(4, 0x2004, 7, &mode)) {
    LinkMessageBox("Unable to read parameter for the performance setting, try a truck re-key", LINK_MB_ICONSTOP);
    progress.Close();
    return;
  }
  try {
    static const char* const kStatus[3] = {"Restoring L parameters...", "Restoring P parameters...",
                                           "Restoring H parameters..."};
    for (int i = 0; i < 3; ++i) {
      progress.SetStatus(kStatus[i]);
      SetPerformanceMode(kModes[i]);
      LinkSleep(100);
      if (armrestPresent.load()) {
        RestoreParameters(8);
        LinkSleep(500);
        SendNmtAndWait(8, 0x81);
        StoreParameters(8);
      }
      RestoreParameters(4);
      LinkSleep(500);
      StoreParameters(12);
      StoreParameters(4);
      progress.SetStatus("Restarting truck software...");
      RestartNode(4);
      int polls = 0;
      while (!(nodes[4].nmtState.load() == 5 && nodes[12].nmtState.load() == 5)) {
        // Gives up after 200 waits of 50 ms, about 10 seconds for each mode. Both node 4 and node
        // 12 must report state 5, and the exception skips the remaining modes.
        if (++polls > 200) throw WriteEx{};
        LinkSleep(50);
      }
    }
  } catch (const WriteEx&) {
    LinkMessageBox("Error occurred while reseting Defaults\nMay need to reset again!");
  }
  // A try of its own, so the return to L mode is attempted even after a failed restore, and a
  // failure here still lets the progress window close.
  try {
    SetPerformanceMode(kModeL);
  } catch (const WriteEx&) {
  }
  LinkSleep(1000);
  progress.Close();
}

// Each format owns fixed bits of alarmWord: 0x03, 0x0C and 0x10. The value must already sit in its
// own bits. With alarmWord 0x1D, an "LAlarm" value of 4 gives 0x11 | 0x04 = 0x15, and the entry
// then holds the whole word, 21.
void CDurnak::SetAlarmBits(TruckParam& entry) {
  const std::int32_t v = std::int32_t(entry.value);
  if (entry.format == "TAlarm")
    alarmWord = (alarmWord & ~0x03) | (v & 0x03);
  else if (entry.format == "LAlarm")
    alarmWord = (alarmWord & ~0x0C) | (v & 0x0C);
  else if (entry.format == "PBAlarm")
    alarmWord = (alarmWord & ~0x10) | (v & 0x10);
  alarmWord &= 0xFF;
  entry.value = float(alarmWord);
  // Any alarm bit turns on bit 0x04 of the lights word. That word goes to the truck at once, while
  // the alarm word waits for WriteTruckParameters.
  if (alarmWord & 0x1F) {
    lightsWord |= 0x04;
    AlarmActive = 1;
  } else {
    lightsWord &= ~0x04;
    AlarmActive = 0;
  }
  WriteLightsWord();
}

void CDurnak::SetLightsBits(TruckParam& entry) {
  // The scale of the entry serves as its bit mask. Adding 0.2 before the cut to an integer keeps a
  // float just under a whole number, such as 15.9999, from becoming 15.
  const std::int32_t mask = std::int32_t(entry.scale + 0.2f);
  if (entry.format == "Lights") lightsWord = (lightsWord & ~mask) | (std::int32_t(entry.value + 0.2f) & mask);
  // The first "Lights" entry stands for the whole word, so it must follow the change for the next
  // write to see a difference.
  for (TruckParam& e : generalTable()) {
    if (e.format == "Lights") {
      e.value = float(lightsWord);
      break;
    }
  }
}

// Works like SetLightsBits, but on optionWord and with the entry found by address. Nothing is sent
// to the truck here.
void CDurnak::SetOptionBits(TruckParam& entry) {
  const std::int32_t mask = std::int32_t(entry.scale + 0.2f);
  if (isOptionWordEntry(entry)) optionWord = (optionWord & ~mask) | (std::int32_t(entry.value + 0.2f) & mask);
  for (TruckParam& e : generalTable()) {
    if (isOptionWordEntry(e)) {
      e.value = float(optionWord);
      break;
    }
  }
}

void CDurnak::WriteLightsWord() {
  try {
    WriteParameter(4, 0x2006, 3, lightsWord);
  } catch (const WriteEx&) {
  }
}

// Several nodes keep their own copy of the serial number. WriteEx is not caught here: it passes to
// WriteTruckParameters, and the copies after the failing one are not written.
void CDurnak::WriteSerialNumber(double value) {
  WriteParameter(4, 0x2004, 8, value);
  WriteParameter(12, 0x2004, 1, value);
  if (armrestPresent.load()) WriteParameter(8, 0x2009, 3, value);
  if (tractionAmplifierKind == 5) WriteParameter(2, 0x2301, 2, value);
}

// Returns 0 on success and 1 on failure, the reverse of ReadTruckParameters. Each node is written
// and stored before the next, so after a failure the earlier nodes may already have the new type.
int CDurnak::SetBatteryType(int type) {
  try {
    auto one = [&](int node) {
      WriteParameter(node, 0x2091, 1, type);
      LinkSleep(20);
      StoreParameters(node);
      LinkSleep(20);
    };
    one(2);
    if (tractionAmplifierKind == 2 || tractionAmplifierKind == 5) one(3);
    one(5);
    // Set only once all nodes have accepted the type; after a failure the old one remains.
    batteryType = type;
    return 0;
  } catch (const WriteEx&) {
    LinkMessageBox("Error setting Battery Type. Please try again");
    return 1;
  }
}

// Reads just the potentiometer entries instead of the full tables. The first failed read ends it
// with 0, and entries read before that keep their new values.
int CDurnak::ReadLearnedValues() {
  const bool armrest = armrestPresent.load();
  for (TruckParam& e : generalTable()) {
    if (e.level == 0) continue;
    const bool lift = named(e, {"Lift Min Potentiometer", "Lift Max Potentiometer"});
    const bool other =
        named(e, {"Traction Min Potentiometer", "Traction Max Potentiometer", "Steer Center Potentiometer",
                  "Steer Left(max) Potentiometer", "Steer Right(max) Potentiometer"});
    if (!(other || (lift && !armrest))) continue;
    std::int32_t raw = 0;
    if (!ReadParameter(e.node, e.index, e.subIndex, &raw)) {
      LinkMessageBox("Unable to read parameter");
      return 0;
    }
    // Both fields are set together, so a learned value does not look like an edit waiting to be
    // written.
    e.value = e.readValue = float(raw);
  }
  return 1;
}

// Judges the values last read, so ReadLearnedValues should run first. The comparisons are strict:
// equal minimum and maximum fail.
bool CDurnak::CheckLearnedValues() {
  auto read = [this](const char* name) {
    for (const TruckParam& e : generalTable())
      if (e.name == name) return e.readValue;
    // A name missing from the table counts as 0. If both names of a pair are missing, 0 > 0 is
    // false and the check fails.
    return 0.0f;
  };
  if (!armrestPresent.load() && !(read("Lift Max Potentiometer") > read("Lift Min Potentiometer"))) return false;
  if (!(read("Traction Max Potentiometer") > read("Traction Min Potentiometer"))) return false;
  if (tractionAmplifierKind == 2 || tractionAmplifierKind == 5) {
    const float l = read("Steer Left(max) Potentiometer"), c = read("Steer Center Potentiometer"),
                r = read("Steer Right(max) Potentiometer");
    // The centre must lie strictly between the ends, with left the smallest: 100, 500, 900 passes,
    // 100, 100, 900 does not.
    if (!(l < c && c < r)) return false;
  }
  return true;
}
