// CPalletLink: the service program's client of a pallet truck's controllers
// on the one CAN channel (channel mode 1, this object the receiver): the
// vehicle manager's request/reply protocol on 0x6C8/0x6C9, its boot loader on
// 0x6D0-0x6D2, and CANopen SDO, block transfers and NMT with the amplifiers
// and modules. It keeps what the receive thread hears unasked: heartbeats of
// a fixed set of nodes and the last frame of each status identifier.
//
// Requests are synchronous and run one at a time (a request lock); the reply,
// the status slots and the block-upload state are kept under a lock the
// receive thread takes too; the flags are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "truck/CanChannel.h"
#include "truck/CanRequest.h"
#include "truck/SdoRequestLink.h"
#include "truck/SdoRequests.h"
#include "truck/pallet/VmRequests.h"
#include <truck/tables/binding.h>

class LinkProgress;

class CPalletLink : public CanReceiver, public SdoRequestLink {
 public:
  CPalletLink() = default;
  CPalletLink(const CPalletLink&) = delete;
  CPalletLink& operator=(const CPalletLink&) = delete;

  // --- the receive side ---------------------------------------------------
  void OnCanMessage(const KVX_MSG* record) override;

  // --- one attempt ----------------------------------------------------------
  // Sends the request and waits up to waitMs for an answer on expectedId that
  // `test` takes (without a test nothing is sent); the boot frames wait
  // bootWaitMs.
  bool Transact(std::uint32_t waitMs, const CanRequest::Test& test);
  bool Send();

  // --- the vehicle manager's command table ------------------------------------
  // Each sends its request of truck/pallet/VmRequests.h and reads the answer.
  bool WriteMemoryByte(std::uint16_t address, std::uint8_t value);
  bool WriteEepromByte(std::uint16_t address, std::uint8_t value);
  bool WriteSerialNumber(std::uint32_t& value);
  bool WriteDate(std::uint8_t& dateByteA, std::uint8_t& dateByteB, std::uint16_t& year);
  bool WriteModelCode(std::uint16_t& value);
  bool WriteWheelbase(std::uint8_t& value);
  bool WriteTimer(std::uint8_t n, std::uint32_t hours);
  // Writes an EE parameter of the vehicle manager. The value comes with its
  // field's binding: one it cannot hold (not finite, not whole, outside the
  // field's range or the parameter's 16 bits) is refused with a message
  // naming the field, and nothing is sent.
  bool WriteEeParameter(std::uint8_t index, double value, const truck::Binding& field);
  bool EraseErrorLog();
  bool InitiateBoot();
  bool ReadMemoryByte(std::uint16_t address, std::uint8_t& out);
  bool ReadEepromByte(std::uint16_t address, std::uint8_t& out);
  bool ReadMemoryBlock(std::uint16_t address, std::uint8_t (&out)[5]);
  bool ReadSerialNumber(std::uint32_t& out);
  bool ReadDate(std::uint8_t& dateByteA, std::uint8_t& dateByteB, std::uint16_t& year);
  bool ReadModelCode(std::uint16_t& out);
  bool ReadWheelbase(std::uint8_t& out);
  // The 7-byte block reads: the switch inputs, the analog values and the
  // Adaptrun's blocks 0 to 6.
  bool ReadSwitchInputs(std::uint8_t (&out)[7]);
  bool ReadAnalogValues(std::uint8_t (&out)[7]);
  static constexpr int kAdaptrunBlocks = 7;
  bool ReadAdaptrunBlock(int block, std::uint8_t (&out)[7]);
  bool ReadTimer(std::uint8_t n, std::uint32_t& hours);
  bool ReadAnalogInputs(std::uint8_t& out);
  bool ReadEeParameter(std::uint8_t index, std::uint16_t& out);
  bool ReadErrorLog(std::uint8_t& index, std::uint16_t& a, std::uint16_t& b);
  bool ReadErrorLogEntry(std::uint8_t index, std::uint8_t (&out)[6]);
  bool ReadMagicNumber(std::uint16_t& out);
  bool ResetDefaults();
  bool ReadSoftwareNumber(std::uint8_t (&out)[5]);
  bool ReadHardwareNumber(std::uint8_t (&out)[5]);
  bool ReadHardwarePartNumber(std::uint8_t (&out)[4]);
  bool StopAmpComm(bool stop);
  bool SendLearnWeight(std::uint32_t& step, std::uint32_t& weight, bool& flag);
  bool ReadSteerLearnResult();
  bool ReadHeightLearnResult();
  // Determines vmGeneration.
  void WaitHeartbeat();

  // --- the first-generation boot loader ---------------------------------------
  // Its commands on 0x6D0, each with a 16-bit address: the load and erase
  // routines that follow as data go to the address (0x66; a busy answer has
  // the command sent again), the memory is erased up to the address with the
  // routines loaded (0x78), the next data go to the address (0x99).
  bool LoadRoutinesAt(std::uint16_t address);
  bool EraseUpTo(std::uint16_t lastAddress);
  bool SetLoadAddress(std::uint16_t address);
  // Eight bytes of data (0x6D1); value is the loader's pointer after them.
  bool SendDownloadData(std::uint16_t& value, const std::uint8_t (&data)[8]);
  bool ArmBootReply();
  // The checksum of a boot frame: the complement of the 8-bit sum.
  static std::uint8_t BootChecksum(const std::uint8_t* bytes, std::size_t n);

  // --- SDO (each request made by its function in truck/SdoRequests.h) --------
  // One request to the node's SDO server (0x600 + node), its answer on
  // 0x580 + node within waitMs, up to ten sends; with waitMs 0 it is only
  // sent. With checkEcho an answer counts when it names the request's object.
  bool SdoRequest(std::uint8_t node, const sdo::Request& request, std::uint32_t waitMs, bool checkEcho);
  // The same, where an abort or an upload segment of the toggle asked counts
  // too; an abort is a failure.
  bool SdoRequestChecked(std::uint8_t node, const sdo::Request& request, std::uint32_t waitMs, bool checkEcho);
  // The package reader's device checks (50 ms, the echo checked).
  bool SdoRequest(std::uint8_t node, const sdo::Request& request, std::uint8_t (&reply)[8], bool waitReply) override;
  // Continues an upload whose initiate reply (in reply) announced a
  // segmented transfer; at most kMaxSegmentedUpload bytes.
  bool SdoSegmentedUpload(std::uint8_t node, std::vector<std::uint8_t>& buffer);
  static constexpr std::uint32_t kMaxSegmentedUpload = 64u << 10;

  // --- block transfers --------------------------------------------------------
  // Sends one segment of a block download (sdo::BlockSegment); the last of a
  // sub-block (127) or of the transfer waits for the acknowledgement.
  bool SdoBlockSegment(std::uint8_t node, const sdo::Request& segment);
  // Sends `release` (the start or an acknowledgement of a block upload) and
  // receives the block's segments into destination.
  bool SdoBlockUploadReceive(std::uint8_t node, const sdo::Request& release, std::uint8_t& lastSeq,
                             std::uint8_t* destination, int& unusedBytes);
  // Sends an image whose block download the caller initiated; unusedInLast
  // is the caller's n of the end request.
  bool DownloadSubBlocks(std::uint8_t node, const std::uint8_t* data, std::size_t size, unsigned pacingMs,
                         LinkProgress* progress, std::uint8_t& unusedInLast);

  // --- NMT --------------------------------------------------------------------
  bool ResetNode(std::uint8_t node);
  void EnterPreOperational(std::uint8_t node);
  void StopNode(std::uint8_t node);
  // Polls hbStateNode26 every 50 ms up to 100 times for 0x7F or 5.
  bool WaitAmplifierHeartbeat();

  // --- other --------------------------------------------------------------------
  bool WaitForFrame(std::uint32_t identifier, std::uint32_t waitMs, std::uint32_t& value);
  bool ReadAmpRevision(std::uint8_t node, std::string& kind);
  bool ReadAmpVersion(std::uint8_t node, std::string& text);
  bool ReadVehicleName(std::uint8_t node, std::string& text);
  bool ReadAmpSoftwareVersion(std::uint8_t node, std::string& text);
  bool ReadFAmpVersion(std::uint8_t node, std::string& text);
  bool ReadAmpSerial(std::uint8_t node, std::string& text);
  bool ReadTimVersion(std::uint8_t node, std::string& text);

  // --- what the receive thread leaves ---------------------------------------
  enum StatusSlot {
    kStatus187,
    kStatus1A6,
    kStatus2A6,
    kStatus192,
    kStatus212,
    kStatus292,
    kStatus191,
    kStatus291,
    kStatus326,
    kStatus226,
    kStatus18A,
    kStatus28A,
    kStatus38A_0,
    kStatus38A_1,
    kStatus20A,
    kStatus30A,
    kStatusSlots
  };
  KVX_CAN_MSG Status(StatusSlot slot) const;
  std::uint16_t AgvErrorStatus() const;
  KVX_CAN_MSG Reply() const;  // the last frame the request took
  std::uint8_t ReplyByte(int i) const;
  KVX_CAN_MSG LastRequest() const { return request; }

  // The identifier the request in flight awaits (0: none).
  std::atomic<std::uint32_t> expectedId{0};
  std::atomic<std::uint32_t> learnStep{0};
  std::atomic<std::uint32_t> learnResultLatched{0};
  std::atomic<std::uint32_t> learnResult{0};
  std::atomic<bool> agvObstruction{false};
  std::atomic<bool> bootReplySeen{false};
  std::atomic<bool> blockActive{false};
  std::atomic<bool> hbNode07{false};
  std::atomic<bool> hbNode11{false};
  std::atomic<bool> hbNode12{false};
  std::atomic<bool> hbNode04{false};
  std::atomic<bool> hbNode4B{false};
  std::atomic<bool> acceptAnySdoReply{false};
  std::atomic<std::uint8_t> hbStateNode26{0};
  std::atomic<std::uint8_t> hbStateNode48{0};
  std::atomic<int> vmGeneration{0};

  // The waits of the boot frames and of a sub-block of a block upload.
  std::uint32_t bootWaitMs = 10000;
  std::uint32_t blockAckWaitMs = 12000;
  std::uint32_t blockReceiveWaitMs = 10000;
  // The least wait of one attempt of the vehicle manager's commands (0: each
  // command's own, 50 ms for most). A loaded machine's tests raise it, so that
  // an answer the truck gave at once is not missed for a late thread.
  std::uint32_t minAttemptWaitMs = 0;
  // The same for the attempts of the SDO requests that wait for an answer.
  std::uint32_t minSdoWaitMs = 0;
  // An upper bound on the busy replies LoadRoutinesAt accepts.
  int maxBusyReplies = 1000;

 private:
  // What a reply on 0x6C9 must hold beyond the bytes of the request it
  // repeats (pallet::vm::Request::Echoed) to be the answer to the command in
  // flight. Any other frame is a late answer to another request, passed over
  // while the attempt waits on.
  using Also = std::function<bool(const KVX_CAN_MSG&)>;
  // One command of the table (made by its function in VmRequests.h):
  // attempts of waitMs, each counting only a reply that is its answer.
  bool Command(const pallet::vm::Request& command, std::uint32_t waitMs, int attempts, const Also& also = {});
  bool ReadBlock(const pallet::vm::Request& read, std::uint8_t (&out)[7]);
  bool SdoExchange(std::uint8_t node, const sdo::Request& request, std::uint32_t waitMs, bool checkEcho, bool checked);
  void FillRequest(std::uint32_t id, const std::uint8_t* bytes, std::uint8_t len);
  bool BootFrame(std::uint32_t id, const std::uint8_t* bytes, std::uint8_t len);
  bool SendDownloadCommand(std::uint8_t command, std::uint16_t value);
  bool SendDownloadCommandBusy(std::uint8_t command, std::uint16_t value);
  bool ReadObject(std::uint8_t node, std::uint16_t index, std::uint8_t sub);
  bool ReadText(std::uint8_t node, std::uint16_t index, std::string& text);
  void DisarmBlock();

  KVX_CAN_MSG request{};  // the frame being sent; the requesting thread's own

  // Frames on the awaited identifier go to the request (its tests run on the
  // receive thread with m_lock held).
  CanRequest m_request;
  std::uint64_t m_bootArming = 0;  // the arming of ArmBootReply's wait

  mutable std::mutex m_lock;  // the slots, value38A, the block-upload state
  KVX_CAN_MSG m_status[kStatusSlots]{};
  std::uint16_t m_agvErrorStatus = 0;
  std::uint8_t* m_blockWritePtr = nullptr;
  std::uint8_t m_blockSegCount = 0;
  bool m_blockLastSeen = false;

  std::recursive_mutex m_requestLock;  // one request at a time
};
