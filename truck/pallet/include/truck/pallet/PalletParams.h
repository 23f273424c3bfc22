// The values behind the setup dialog's three lists: the driver parameters
// (one value per driver, the access mode), the truck parameters and the hour
// meters with the meter shown on the truck's display. Each value keeps the
// value last read or written, so that a list knows whether it changed and a
// SEND writes exactly the values that differ; a failed write leaves its value
// changed for the next SEND.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "truck/pallet/PalletTruckInfo.h"
#include <truck/tables/binding.h>

class CPalletLink;

namespace pallet {

constexpr int kDrivers = 10;
constexpr std::uint8_t kAccessParam = 39;
constexpr std::uint8_t kMeterParam = 20;
constexpr std::uint8_t kAccessEe = 129;
constexpr std::uint8_t kMeterShownEe = 110;
constexpr std::size_t kMaxMeters = 5;

struct PalletDriverParam {
  std::uint8_t number = 0;
  std::string name, help;
  std::array<std::uint16_t, kDrivers> values{}, written{};
  std::uint16_t minimum = 0, maximum = 0, step = 1;
};

struct PalletTruckParam {
  std::uint8_t number = 0;
  std::string name, help;
  std::int16_t value = 0, written = 0;
  std::int16_t minimum = 0, maximum = 0, step = 1;
};

struct PalletMeter {
  std::uint8_t number = 0;  // 1, 2, ...
  std::string name;
  int hours = 0, written = 0;
};

// The limits of a parameter (the truck's 0xAB request): minimum, maximum,
// step, high byte first.
bool ReadParameterLimits(CPalletLink& link, std::uint8_t number, std::uint16_t (&limits)[3]);

// The "|"-ended names of the meter parameter's help text; at most five.
std::vector<std::string> MeterNames(const std::string& help);

// "1. Key,Open" ... "4. Keypad,Locked"; entry i is access mode i + 1.
const std::vector<std::string>& AccessModeTexts();

// The bindings of the lists' values: a row's limits as the truck gave them
// (16 bits; a truck parameter signed), the access modes 1 to 4, the meter
// shown (1 to the meters listed) and an hour meter (0 to 99999 hours).
truck::Binding DriverBinding(const PalletDriverParam& row);
truck::Binding TruckBinding(const PalletTruckParam& row);
truck::Binding AccessBinding();
truck::Binding MeterShownBinding(std::size_t meters);
truck::Binding MeterBinding(const PalletMeter& meter);

class PalletParams {
 public:
  // --- driver list ---
  std::vector<PalletDriverParam> drivers;
  std::int16_t access = 1, accessWritten = 1;
  int driverColumns = 1;
  // --- truck list ---
  std::vector<PalletTruckParam> truck;
  // --- meter list ---
  std::vector<PalletMeter> meters;
  std::int16_t meterShown = 1, meterShownWritten = 1;
  bool hasMeters = false;

  // Reads the lists from the truck for the block's parameters. A driver
  // parameter whose limits cannot be read is reported (" Unable to read "
  // and its name) and ends the driver list there. featureFlag: truck
  // parameter 48 reads 1.
  void LoadDrivers(CPalletLink& link, const std::vector<PalletParamDesc>& params);
  void LoadTruck(CPalletLink& link, const std::vector<PalletParamDesc>& params, bool& featureFlag);
  void LoadMeters(CPalletLink& link, const std::vector<PalletParamDesc>& params);

  // The access combo box's choice (1-4): 10 driver columns above 2, else 1.
  void SetAccess(int mode);
  // The entry index the access combo box shows (an access mode above 4
  // shows as the first).
  int AccessEntry() const { return access >= 1 && access <= 4 ? access - 1 : 0; }

  bool DriversChanged() const;
  bool TruckChanged() const;
  bool MetersChanged() const;
  bool Changed() const { return DriversChanged() || TruckChanged() || MetersChanged(); }

  // The writes of the values that differ; false when one failed.
  bool WriteDrivers(CPalletLink& link);
  bool WriteTruck(CPalletLink& link);
  bool WriteMeters(CPalletLink& link);

  // Cell texts ("%04d" for the driver parameter named "PIN").
  std::string DriverCell(std::size_t row, int driver) const;
  std::string TruckCell(std::size_t row) const;
  std::string MeterCell(std::size_t row) const;
  std::string AccessText() const { return AccessModeTexts()[std::size_t(AccessEntry())]; }
  std::string MeterShownText() const;
};

}  // namespace pallet
