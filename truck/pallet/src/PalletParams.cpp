/*
 * Loads the pallet controller's settings, tracks edits to them and writes them back, in three
 * groups: driver parameters with the access mode, truck parameters, and hour meters. A Load method
 * fills rows from the description list and the link, keeping what was read both as the current
 * value and as the written copy. The Changed methods compare the two. The Write methods send only
 * values that differ and move the written copy forward once a send succeeds, so a load has to come
 * first. The cell and text methods format the loaded rows for display.
 */
#include "truck/pallet/PalletParams.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "truck/LinkGlobals.h"
#include "truck/pallet/PalletLink.h"
#include "support/ByteOrder.h"

namespace pallet {

// Six bytes hold three big-endian words in the order minimum, maximum, step: 00 05 00 64 00 01
// gives 5, 100 and 1. On a failed read the limits stay untouched, so callers must test the result
// before using them.
bool ReadParameterLimits(CPalletLink& link, std::uint8_t number, std::uint16_t (&limits)[3]) {
  std::uint8_t b[6];
  if (!link.ReadErrorLogEntry(number, b)) return false;  // the same request, 0xAB
  for (int i = 0; i < 3; ++i) limits[i] = support::load_be16(b + 2 * i);
  return true;
}

// A name counts only when a bar closes it: "Main|Lift|x" gives Main and Lift, and the text after
// the last bar is dropped. Two bars in a row give an empty name, which still takes a meter number
// in LoadMeters.
std::vector<std::string> MeterNames(const std::string& help) {
  std::vector<std::string> names;
  std::size_t from = 0;
  for (std::size_t bar; names.size() < kMaxMeters && (bar = help.find('|', from)) != std::string::npos; from = bar + 1)
    names.push_back(help.substr(from, bar - from));
  return names;
}

const std::vector<std::string>& AccessModeTexts() {
  static const std::vector<std::string> k{"1. Key,Open", "2. Key,Locked", "3. Keypad,Open", "4. Keypad,Locked"};
  return k;
}

namespace {

// An EE parameter of the pallet controller, written in the given word.
truck::Binding EeBinding(std::uint16_t number, std::string name, double minimum, double maximum, truck::Word word) {
  return {truck::Target::kPalletParameter, 0, number, 0, std::move(name), minimum, maximum, word};
}

}  // namespace

truck::Binding DriverBinding(const PalletDriverParam& row) {
  return EeBinding(row.number, row.name, row.minimum, row.maximum, truck::Word::kU16);
}

// Truck values and limits are signed words and may lie below zero, unlike the unsigned driver
// rows.
truck::Binding TruckBinding(const PalletTruckParam& row) {
  return EeBinding(row.number, row.name, row.minimum, row.maximum, truck::Word::kS16);
}

truck::Binding AccessBinding() { return EeBinding(kAccessEe, "Access Mode", 1, 4, truck::Word::kU16); }

// With no meters the upper bound is still 1, so the range cannot turn into 1 to 0.
truck::Binding MeterShownBinding(std::size_t meters) {
  return EeBinding(kMeterShownEe, "Meter Shown", 1, double(std::max<std::size_t>(meters, 1)), truck::Word::kU16);
}

// The top of the range, 99999, does not fit 16 bits, hence the 32-bit word.
truck::Binding MeterBinding(const PalletMeter& meter) {
  return EeBinding(meter.number, meter.name, 0, 99999, truck::Word::kU32);
}

// Driver values are spaced ten numbers apart: parameter 3 of the third driver (d = 2) is read at 3
// + 10 * 2 = 23. The access mode comes in the same list but is read under its own EE number and
// does not become a row.
void PalletParams::LoadDrivers(CPalletLink& link, const std::vector<PalletParamDesc>& params) {
  drivers.clear();
  for (const auto& p : params) {
    if (p.number == kAccessParam) {
      std::uint16_t v = 1;
      if (link.ReadEeParameter(kAccessEe, v)) access = accessWritten = std::int16_t(v);
      continue;
    }
    if (p.number > 10) continue;
    PalletDriverParam row;
    row.number = p.number;
    row.name = p.name;
    row.help = p.help;
    std::uint16_t limits[3];
    // Without limits the row is not added and the loop ends; rows loaded before it stay.
    if (!ReadParameterLimits(link, p.number, limits)) {
      LinkMessageBox(" Unable to read " + p.name);
      break;
    }
    row.minimum = limits[0];
    row.maximum = limits[1];
    row.step = limits[2];
    for (int d = 0; d < kDrivers; ++d) {
      std::uint16_t v = 0;
      if (!link.ReadEeParameter(std::uint8_t(p.number + 10 * d), v)) break;
      row.values[std::size_t(d)] = row.written[std::size_t(d)] = v;
    }
    drivers.push_back(std::move(row));
  }
  // An access mode the combo box does not offer shows as the first; the
  // value read stays, so the next SEND writes 1.
  if (access < 1 || access > 4) access = 1;
  SetAccess(access);
}

// Takes what the other two loaders leave: numbers above 10 except the meter and access entries. A
// value sits 90 above its parameter number, so parameter 48 is read at 138. A failed read does not
// drop the row here.
void PalletParams::LoadTruck(CPalletLink& link, const std::vector<PalletParamDesc>& params, bool& featureFlag) {
  truck.clear();
  featureFlag = false;
  for (const auto& p : params) {
    if (p.number <= 10 || p.number == kMeterParam || p.number == kAccessParam) continue;
    PalletTruckParam row;
    row.number = p.number;
    row.name = p.name;
    row.help = p.help;
    std::uint16_t limits[3];
    const bool limitsRead = ReadParameterLimits(link, p.number, limits);
    // The value has to be read before the limits are applied, because the fallback below copies it
    // into both bounds.
    std::uint16_t v = 0;
    if (link.ReadEeParameter(std::uint8_t(p.number + 90), v)) row.value = row.written = std::int16_t(v);
    if (limitsRead) {
      // The words arrive unsigned and are taken as signed: 0xFFFF becomes -1.
      row.minimum = std::int16_t(limits[0]);
      row.maximum = std::int16_t(limits[1]);
      row.step = std::int16_t(limits[2]);
    } else {
      // Without its limits a row takes only the value it holds.
      row.minimum = row.maximum = row.value;
    }
    if (p.number == 48) featureFlag = row.value == 1;
    truck.push_back(std::move(row));
  }
}

// The help text of the meter entry carries the meter names, and only the first such entry is used.
// Meters are numbered from 1 in name order; that number addresses the timer and is what meterShown
// refers to.
void PalletParams::LoadMeters(CPalletLink& link, const std::vector<PalletParamDesc>& params) {
  meters.clear();
  hasMeters = false;
  for (const auto& p : params) {
    if (p.number != kMeterParam) continue;
    hasMeters = true;
    std::uint16_t shown = 1;
    if (link.ReadEeParameter(kMeterShownEe, shown)) meterShown = meterShownWritten = std::int16_t(shown);
    std::uint8_t n = 1;
    for (const auto& name : MeterNames(p.help)) {
      PalletMeter m;
      m.number = n++;
      m.name = name;
      std::uint32_t hours = 0;
      if (link.ReadTimer(m.number, hours)) m.hours = m.written = int(hours);
      meters.push_back(std::move(m));
    }
    break;
  }
}

// Modes 3 and 4 give each driver a column, modes 1 and 2 a single one. accessWritten is left
// alone, so a new mode counts as a change until WriteDrivers sends it.
void PalletParams::SetAccess(int mode) {
  access = std::int16_t(mode);
  driverColumns = mode > 2 ? kDrivers : 1;
}

// Compares the values of every driver, including those whose columns the current mode hides.
bool PalletParams::DriversChanged() const {
  if (access != accessWritten) return true;
  for (const auto& r : drivers)
    if (r.values != r.written) return true;
  return false;
}

bool PalletParams::TruckChanged() const {
  for (const auto& r : truck)
    if (r.value != r.written) return true;
  return false;
}

bool PalletParams::MetersChanged() const {
  if (!hasMeters) return false;
  if (meterShown != meterShownWritten) return true;
  for (const auto& m : meters)
    if (m.hours != m.written) return true;
  return false;
}

// One failed write does not stop the others; it only turns the result false. Because a written
// copy advances only on success, a second call sends just what failed or was edited since.
bool PalletParams::WriteDrivers(CPalletLink& link) {
  bool ok = true;
  if (access != accessWritten) {
    if (link.WriteEeParameter(kAccessEe, access, AccessBinding()))
      accessWritten = access;
    else
      ok = false;
  }
  for (auto& r : drivers)
    for (int d = 0; d < kDrivers; ++d) {
      const auto i = std::size_t(d);
      if (r.values[i] == r.written[i]) continue;
      if (link.WriteEeParameter(std::uint8_t(r.number + 10 * d), r.values[i], DriverBinding(r)))
        r.written[i] = r.values[i];
      else
        ok = false;
    }
  return ok;
}

bool PalletParams::WriteTruck(CPalletLink& link) {
  bool ok = true;
  for (auto& r : truck) {
    if (r.value == r.written) continue;
    if (link.WriteEeParameter(std::uint8_t(r.number + 90), r.value, TruckBinding(r)))
      r.written = r.value;
    else
      ok = false;
  }
  return ok;
}

bool PalletParams::WriteMeters(CPalletLink& link) {
  if (!hasMeters) return true;
  bool ok = true;
  if (meterShown != meterShownWritten) {
    if (link.WriteEeParameter(kMeterShownEe, meterShown, MeterShownBinding(meters.size())))
      meterShownWritten = meterShown;
    else
      ok = false;
  }
  for (auto& m : meters) {
    if (m.hours == m.written) continue;
    // WriteTimer takes no binding, so the hours are checked here first. A refused value is
    // reported and not sent, and the meter still counts as changed.
    if (const truck::Checked c = truck::checkWrite(MeterBinding(m), m.hours); !c) {
      LinkMessageBox(c.refusal);
      ok = false;
    } else if (link.WriteTimer(m.number, std::uint32_t(c.raw)))
      m.written = m.hours;
    else
      ok = false;
  }
  return ok;
}

std::string PalletParams::DriverCell(std::size_t row, int driver) const {
  char buf[16];
  const auto& r = drivers[row];
  // A PIN keeps its leading zeros: 42 shows as 0042.
  std::snprintf(buf, sizeof buf, r.name == "PIN" ? "%04d" : "%d", int(r.values[std::size_t(driver)]));
  return buf;
}

std::string PalletParams::TruckCell(std::size_t row) const { return std::to_string(truck[row].value); }
std::string PalletParams::MeterCell(std::size_t row) const { return std::to_string(meters[row].hours); }

// Gives an empty text when no loaded meter has the shown number, for example number 5 with three
// meters.
std::string PalletParams::MeterShownText() const {
  for (const auto& m : meters)
    if (m.number == meterShown) return m.name;
  return {};
}

}  // namespace pallet
