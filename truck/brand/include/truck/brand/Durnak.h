// The CANopen client of a brand-family counterbalanced truck: SDO requests
// with ten tries, NMT, object and text reads, hour meters, the performance
// mode, restart, store and restore of a node, the waits for operational
// nodes, and the parameter transfer between the brand tables and the truck.
//
// It is the receiver of the service program's CAN channel opened in mode 0:
// the receive thread calls OnCanMessage, the dialog thread everything else.
// The reply reaches the dialog thread through the atomic awaited identifier,
// the reply frame (copied before the reply event is set) and the event.
// Messages, fixed waits and the progress window go through the link hooks
// (truck/LinkGlobals.h).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "truck/CanChannel.h"
#include "truck/CanRequest.h"
#include "truck/SdoRequests.h"
#include <truck/tables/tables.h>

using truck::LphParam;
using truck::TruckParam;

// Program-wide values of the brand family.
extern int TruckYearOfManufacture;  // -1: none
extern int TruckGearRatio;          // 220 until read
extern int AlarmActive;
extern bool LegacyVmSoftware;
extern std::string SelectedModelCode;  // "8039" 6800, "803A" 6600, "804F" 6650

// Message box styles and answers beyond those of the link hooks.
enum : unsigned { DURNAK_MB_RETRYCANCEL = 0x05 };
enum : int { DURNAK_IDRETRY = 4 };

// Performance modes.
enum : int { kModeL = 1, kModeP = 2, kModeH = 4 };

class CDurnak : public CanReceiver {
 public:
  // Ends any write that failed ten times.
  struct WriteEx {};

  struct NodeSlot {
    std::string name;
    std::string softwareVersion;
    std::string stateText = "Not Detected";
    std::string hardwareVersion;
    std::atomic<std::uint8_t> nmtState{9};
  };

  static constexpr std::uint32_t kPdoIds[11] = {0x202, 0x382, 0x282, 0x283, 0x3A2, 0x205,
                                                0x385, 0x285, 0x209, 0x389, 0x289};

  // Starts from a fresh working copy of the brand tables of `tables`.
  explicit CDurnak(truck::Tables& tables = truck::tables());
  ~CDurnak() override = default;

  // --- wire layer -----------------------------------------------------------
  // One try of one SDO request to the node (0x600 + node), made by its
  // function in truck/SdoRequests.h; no caller packs one.
  // An upload of the object, its answer awaited 100 ms.
  bool SdoUpload(int node, sdo::Object object);
  // An expedited download of the object's raw value with no size indicated
  // (its four value bytes are the value), the answer awaited 500 ms when
  // `wait`.
  bool SdoDownload(int node, sdo::Object object, std::uint32_t value, bool wait);
  // Asks for the next segment of the object's upload (toggle 0); WaitReply
  // takes it.
  bool SdoUploadSegment(int node, sdo::Object object);
  bool SendNmt(int node, std::uint8_t command);
  void OnCanMessage(const KVX_MSG* msg) override;

  // --- parameter layer ------------------------------------------------------
  int ReadParameter(int node, std::uint16_t index, std::uint8_t sub, std::int32_t* out);
  // Writes a value into a node's object. A value that the rows of the tables
  // holding the object cannot take (not finite, not whole, outside the row's
  // range; for an object of no row, beyond its 32 bits) is refused with a
  // message naming the field and ends as a failed write (WriteEx), with
  // nothing sent.
  void WriteParameter(int node, std::uint16_t index, std::uint8_t sub, double value, bool wait = true);
  // Reads a text object into buffer (of bufferSize bytes), at most `length`
  // bytes and at most 11, and terminates it.
  bool ReadObjectBytes(int node, std::uint16_t index, std::uint8_t sub, char* buffer, std::size_t length,
                       std::size_t bufferSize);
  std::string ReadStringObject(int node);
  bool ReadDeviceName(char* buffer, std::size_t bufferSize);
  std::string ReadHardwareVersion(int node);
  std::int32_t ReadMeter(int node);
  bool UpdateNodeStateText();
  void SetPerformanceMode(int mode);
  void RestartNode(int node);
  void StoreParameters(int node);
  void RestoreParameters(int node);
  void StoreArmrestParameters();
  void SendNmtAndWait(int node, std::uint8_t command);
  bool WaitDeviceOperational(int node);
  bool WaitTruckOperational();

  // --- parameter transfer ---------------------------------------------------
  void AdaptParameterTables();
  void ApplySubIndexMap(bool legacy);
  bool CheckConnectedModel();
  int ReadTruckParameters(bool adopt);
  void WriteTruckParameters(int node);
  bool SetFactoryDefaults();
  void RestoreDefaultParameters();
  void SetAlarmBits(TruckParam& entry);
  void SetLightsBits(TruckParam& entry);
  void SetOptionBits(TruckParam& entry);
  void WriteLightsWord();
  void WriteSerialNumber(double value);
  int SetBatteryType(int type);
  int ReadLearnedValues();
  bool CheckLearnedValues();

  // The lift mode table in use (B with an armrest, A without).
  std::span<LphParam> liftTable();
  std::span<LphParam> tractionTable() { return tables.TractionLphParams; }
  std::span<TruckParam> generalTable() { return tables.TruckConfigParams; }

  // A copy of one process data frame (index into kPdoIds).
  KVX_CAN_MSG pdoFrame(int i) const;

  // --- state ----------------------------------------------------------------
  KVX_CAN_MSG replyFrame{};
  std::atomic<bool> armrestPresent{false};
  std::int32_t serialNumber = 0;
  std::int32_t batteryType = 0;
  std::int32_t truckType = 0;
  std::int32_t liftAmplifierKind = 0;
  std::int32_t tractionAmplifierKind = 0;
  std::int32_t alarmWord = 0;
  std::int32_t lightsWord = 3;
  std::int32_t optionWord = 0;
  bool softwareLoaded = false;
  // The identifier of the answer a request waits for (0: none). Cleared
  // when the answer is taken and when its wait times out, so that an
  // answer that comes later is not kept for the next request.
  std::atomic<std::uint32_t> awaitedReplyId{0};
  bool outputSetFlag = false;
  std::array<NodeSlot, 16> nodes;
  std::int32_t deviceGeneration = 0;
  std::int32_t bottlersTiltRecord = 0;
  // An amplifier boot loader transfer runs: its answer identifiers
  // (0x7B0 to 0x7BF) lie in the heartbeat range but are no heartbeats.
  std::atomic<bool> ampTransfer{false};

  truck::Tables& tables;

  // Waits up to ms in the system tick for the awaited answer; on a time-out
  // nothing is awaited any longer.
  bool WaitReply(int ms);

 private:
  // The boot loaders' requests are packed by their functions (BootLink.h).
  friend class DurnakBoot;
  // Sends `frame` and awaits the next frame of replyId, whatever it holds
  // (the boot loaders' answers); WaitReply takes it.
  bool PostRequest(const KVX_CAN_MSG& frame, std::uint32_t replyId);
  // What an SDO answer must be to answer the request sent: its kind and the
  // object it names (index in bits 0-15, sub-index in 16-23, kind in 24-31;
  // 0: any frame of the identifier).
  enum : std::uint32_t { kAnyAnswer = 0, kUploadAnswer = 1, kDownloadAnswer = 2, kSegmentAnswer = 3 };
  void Arm(std::uint32_t replyId);
  static bool Answers(const KVX_CAN_MSG& m, std::uint32_t answer);
  // Sends the request and, when `wait`, awaits its answer of `kind` up to
  // waitMs (a segment's answer WaitReply takes).
  bool Request(int node, const sdo::Request& request, sdo::Object object, std::uint32_t kind, bool wait, int waitMs);
  void WriteModeTables(int node, int mode, bool* store4, bool* store8);

  CanRequest request_;
  mutable std::mutex pdoLock_;  // display copies only; held for a 13-byte copy
  std::array<KVX_CAN_MSG, 11> pdoFrames_{};
};

// The software version text comparison of the brand family (ordinal).
inline bool VersionAtLeast(const std::string& version, const char* than) { return version.compare(than) >= 0; }

// The maximum of the travel-speed entries (raw Hz) for a truck type, battery
// type and gear ratio: ratio x f / 18.63 + 0.9, f by type.
float TravelSpeedMaximum(int truckType, int batteryType, int gearRatio);
