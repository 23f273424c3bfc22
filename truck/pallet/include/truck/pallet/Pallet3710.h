// The second pallet family's parameter object: the model's rows (a copy of
// its table), read and written one CANopen object of the traction amplifier
// (node 0x26) at a time through the setup dialog's CPalletLink, the values
// as last read, the hour meters and their latch bit, the write gate and the
// store, the amplifier's software version, its package loader, and the
// error logs (the ring and the per-fault counters) with their CSV files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <truck/tables/records.h>

#include "truck/pallet/Pallet3710Files.h"
#include "truck/pallet/PalletLink.h"

class CNumericEntry;

class CPallet3710 {
 public:
  virtual ~CPallet3710() = default;
  virtual void InitModel906C() = 0;
  virtual void InitModel916C() = 0;
  virtual void AppendVersionText(const std::string& fileVersion, std::string& label) = 0;
  virtual int ReadParameter(int row, bool& reset) = 0;
  virtual void LoadTpaSoftware(const std::string& path, std::uint8_t node) = 0;
  virtual bool CreateSettingsFile(const std::string& path) = 0;
  virtual bool ReadSoftwareVersion(std::uint8_t node, std::string& text) = 0;
  virtual bool WriteMeter(int row) = 0;
  virtual bool WriteParameters(bool all) = 0;
  virtual bool SetWriteAccess(bool on) = 0;
  virtual int ReadMeter(int row) = 0;

  std::vector<truck::PalletParamEx> params;
  std::vector<std::int32_t> readValues;
  truck::PalletParamEx userBit{};
  truck::PalletParamEx serialHigh{};
  CPalletLink* link = nullptr;
  std::string softwarePattern;
  std::string modelCode;
  std::uint16_t modelNumber = 0;
  int serial = 0;
  int paramCount = 0;
  int forksSpeedCap = -1;
  int reverseForksRow = -1;
};

class CPallet3710FSeries : public CPallet3710 {
 public:
  explicit CPallet3710FSeries(CPalletLink* link);

  void InitModel906C() override;
  void InitModel916C() override;
  void AppendVersionText(const std::string& fileVersion, std::string& label) override;
  int ReadParameter(int row, bool& reset) override;
  void LoadTpaSoftware(const std::string& path, std::uint8_t node) override;
  bool CreateSettingsFile(const std::string& path) override;
  bool ReadSoftwareVersion(std::uint8_t node, std::string& text) override;
  bool WriteMeter(int row) override;
  bool WriteParameters(bool all) override;
  bool SetWriteAccess(bool on) override;
  int ReadMeter(int row) override;

  // 0 when the row's value was read, -1 otherwise (its message shown).
  int ReadObject(truck::PalletParamEx& row);
  bool HasChanges() const;
  // False when nothing was changed, the user declined, or a write, the gate
  // or the store failed; the re-key message comes only after all succeeded.
  bool SendParameters();
  bool StoreParameters();
  bool ResetToFactoryDefaults();
  bool EditParameter(int row, CNumericEntry& entry);
  bool PulseUserBit(std::uint16_t bit);
  std::int32_t ReplyValue() const;

  // The error logs. The fault table is read from the program folder.
  std::vector<pallet3710::ErrorLogEntry> PullErrorLog(bool writeCsv);
  bool SaveExtendedLog();
  bool ReadErrorLogEntry(pallet3710::ErrorLogEntry& entry, std::uint8_t slot,
                         const std::map<std::uint8_t, std::string>& table);
  bool ReadExtendedLogEntry(pallet3710::ErrorLogEntry& entry);
  bool WriteErrorLogCsv(const std::vector<pallet3710::ErrorLogEntry>& entries);
  bool WriteExtendedLogCsv(const std::vector<pallet3710::ErrorLogEntry>& entries);
  std::string FaultTablePath() const;

  // The latch bit's wait between its two writes.
  unsigned latchWaitMs = 40;
  static constexpr std::uint8_t kNode = 0x26;

 private:
  void LoadTable(int variant, int year);
  // The changed rows behind the write gate, then the store; the re-key
  // message when all of it succeeded.
  bool WriteAndStore();
  // One SDO exchange with node 0x26: 0 no reply, 1 an abort, 2 an answer.
  int Exchange(const sdo::Request& request, std::uint8_t node = kNode);
  int WriteObject(std::uint16_t index, std::uint8_t sub, std::int32_t value);
};
