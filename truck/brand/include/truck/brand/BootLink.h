// The two boot loader protocols of the brand family on the client's CAN
// channel: the module boot loader (vehicle manager, armrest, operator
// display) and the amplifier boot loader (traction, slave, lift, hydraulic
// control). One request is outstanding at a time: each function packs its
// request, sets the awaited identifier, resets the reply event, sends, and
// waits on the event; no caller packs one. Messages, fixed waits and the progress window go
// through the link hooks. The software load dialog drives it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "truck/brand/BootImages.h"
#include "truck/brand/Durnak.h"

// The map chosen last (null at start).
extern const AmpMemoryMap* CurrentAmpMemoryMap;

class DurnakBoot {
 public:
  explicit DurnakBoot(CDurnak& client) : client(client) {}

  CDurnak& client;
  ModuleProfile profile;
  std::string selectedVersion;  // shown in the progress texts
  std::string deviceTitle;
  // The amplifier maker's data file; empty: AmpRoutines.dat in the program folder.
  std::string deviceDataPath;
  // Every wait for an answer lasts this share of its time (tests shorten them).
  unsigned waitPercent = 100;
  // Requests sent (for the benchmark).
  long requests = 0;

  // --- modules ----------------------------------------------------------------
  void SetModuleProfile(int node) { ModuleProfileOf(node, &profile); }
  void EnterBootLoader(int node);
  // The module boot loader's commands on `id`, answered on the profile's
  // command identifier: the write pointer set to an address (0x1D), the read
  // pointer (0x18), the pointer of the one closing byte (0x11), and the reset
  // (0x10), which leaves the boot loader once the closing byte was written
  // and otherwise only resets the pointers.
  bool SetBootWriteAddress(int id, std::uint32_t address);
  bool SetBootReadAddress(int id, std::uint32_t address);
  bool SetBootClosingAddress(int id, std::uint32_t address);
  bool ResetBootLoader(int id);
  // Up to eight image bytes at the write pointer (id + 1), and the next bytes
  // at the read pointer (id + 3), answered on the profile's data identifier.
  bool SendBootData(int id, const std::uint8_t* bytes, int count);
  bool RequestBootData(int id);
  bool WaitAnswer(int ms);
  // 0 on success, 1 on failure.
  int DownloadModuleImage(int id, const std::vector<std::uint8_t>& image);
  int UploadModuleImage(std::vector<std::uint8_t>& image, int id);
  bool FinishModuleLoad(int id);

  // --- amplifiers -------------------------------------------------------------
  // Reads the maker's data once; false after its message.
  bool LoadDeviceData();
  bool AmpConnect(const AmpMemoryMap& map);
  bool AmpSendAccessText(const std::string& text);
  bool AmpSetPointer(std::uint32_t address);
  bool AmpWrite(const std::uint8_t* bytes, int count);
  bool AmpExecute(std::uint32_t address);
  bool AmpRead(std::uint32_t address);
  bool AmpWriteBuffer(const std::uint8_t* bytes, std::size_t count);
  bool ProgramAmplifier(const std::vector<AmpLoadRecord>& records);
  bool AmpProgramRecords(const std::vector<AmpLoadRecord>& records);
  bool AmpWriteBlock(const std::uint8_t* bytes, std::uint32_t blockAddress);
  // Reads the map's four ranges, seven bytes per request, after a connect;
  // false when the connect failed or a read got no full answer.
  bool UploadAmplifier(const AmpMemoryMap& map, std::vector<std::uint8_t>* bytes);

  // While it exists, answers of the amplifier boot loader (0x7B0 to 0x7BF)
  // that come when none is awaited are not taken for a heartbeat.
  struct AmpTransfer {
    explicit AmpTransfer(CDurnak& c) : c(c) { c.ampTransfer = true; }
    ~AmpTransfer() { c.ampTransfer = false; }
    CDurnak& c;
  };

 private:
  bool Send(std::uint32_t id, const std::uint8_t* data, int length, std::uint32_t replyId);
  bool SendBootCommand(int id, std::uint32_t address, std::uint8_t command, std::uint8_t argument);
  bool AmpRequest(const std::uint8_t* data, int length, int waitMs);
  bool RunRoutine(const AmpRoutineRef& routine, bool execute);

  AmpDeviceData deviceData_;
  bool deviceDataLoaded_ = false;
};
