// A CANopen node on the simulated CAN bus: an SDO server on 0x600 + node
// (answers on 0x580 + node) with an object dictionary, expedited and
// segmented transfers, block download and block upload, aborts, the NMT
// state machine with boot-up and heartbeat, the faults tests inject, and
// hooks through which a device models what it does with a write.
// The transfer rules are those of CANopen (CiA 301); see docs/truck-link.md.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <canbus/node.h>

#include "trucksim/sdo_crc.h"

namespace trucksim {

// SDO abort codes the node answers with.
namespace sdoabort {
constexpr std::uint32_t kToggle = 0x05030000; // toggle bit not alternated
constexpr std::uint32_t kTimeout = 0x05040000;
constexpr std::uint32_t kCommand = 0x05040001; // command specifier not valid
constexpr std::uint32_t kBlockSize = 0x05040002;
constexpr std::uint32_t kSequence = 0x05040003; // invalid sequence number (block mode)
constexpr std::uint32_t kCrc = 0x05040004;
constexpr std::uint32_t kReadOnly = 0x06010002;
constexpr std::uint32_t kNoObject = 0x06020000;
constexpr std::uint32_t kLength = 0x06070010; // data length does not match
constexpr std::uint32_t kGeneral = 0x08000000;
constexpr std::uint32_t kDeviceState = 0x08000022; // refused in the device's present state
} // namespace sdoabort

// NMT states as the heartbeat reports them.
enum NmtState : std::uint8_t { kNmtBoot = 0x00, kNmtStopped = 0x04, kNmtOperational = 0x05, kNmtPreOperational = 0x7F };

// The clock in which the nodes delay their answers (delayMs, duplicateAfterMs,
// sendLater): milliseconds from any origin. Null, the default, is the steady
// clock; a test whose client measures its reply time-outs in a clock of its
// own gives the nodes the same one, so that a delayed answer is late or in
// time by that clock alone.
using TickSource = std::uint64_t (*)();
void setTickSource(TickSource source);
std::uint64_t tickNow();

class CanopenNode {
public:
    using Bytes = std::vector<std::uint8_t>;
    using Object = std::pair<std::uint16_t, std::uint8_t>;

    explicit CanopenNode(std::uint8_t node);
    virtual ~CanopenNode();
    CanopenNode(const CanopenNode&) = delete;
    CanopenNode& operator=(const CanopenNode&) = delete;

    // Attaches to the bus at busPort (in-process when the bus runs in this
    // process, reading only NMT and its SDO request channels) and serves on a
    // thread of its own; sends its boot-up message (unless bootUpOnStart is
    // false) and is then pre-operational. stop() detaches.
    bool start(std::uint16_t busPort);
    void stop();
    std::uint8_t node() const { return node_; }
    bool bootUpOnStart = true;

    // A further SDO server channel: requests on requestId answered on replyId
    // from the same dictionary (a bridge's identity channel, for one). The
    // node reads requestId from the next start() on.
    void addSdoChannel(std::uint32_t requestId, std::uint32_t replyId);

    // A second program of the device on the node's one receiver (a module's
    // boot loader): from the next start() on the node also reads `ids`, and
    // `take` sees every frame the node reads first, in the bus's order, on
    // the node's thread (not under its lock), silent or not; true takes the
    // frame out of the node's own handling. Set before start().
    void shareReceiver(std::vector<std::uint32_t> ids, std::function<bool(const canbus::Frame&)> take);

    // --- object dictionary --------------------------------------------------
    // A value object of 1 to 4 bytes (uploaded expedited, size indicated).
    void setValue(std::uint16_t index, std::uint8_t sub, std::uint32_t value, int size = 4);
    std::uint32_t value(std::uint16_t index, std::uint8_t sub) const; // 0 when absent
    // A domain of any length (uploaded segmented or by block upload).
    void setDomain(std::uint16_t index, std::uint8_t sub, Bytes bytes);
    Bytes domain(std::uint16_t index, std::uint8_t sub) const; // a value's bytes too
    bool has(std::uint16_t index, std::uint8_t sub) const;
    void remove(std::uint16_t index, std::uint8_t sub);
    void setReadOnly(std::uint16_t index, std::uint8_t sub);
    // False: a download to an absent object creates it (the default); true:
    // it is aborted with kNoObject.
    bool strictDictionary = false;
    // Every transfer of this object is aborted with the code.
    void abortObject(std::uint16_t index, std::uint8_t sub, std::uint32_t code);
    void clearAborts();

    // --- the device's behaviour ---------------------------------------------
    // Called (on the node's thread, under the node's lock, so a hook may call
    // the dictionary functions) when a segmented or block download starts,
    // with the indicated size (0: none), and when any download completes, with
    // its bytes. A non-zero result is the abort code answered; 0 accepts it,
    // and after onWrite the bytes are stored unless `*store` was cleared.
    std::function<std::uint32_t(Object object, std::uint32_t size)> onDownloadStart;
    std::function<std::uint32_t(Object object, const Bytes& data, bool* store)> onWrite;
    // Called before an upload (expedited, segmented or block) of the object
    // starts, so that a device can bring the value up to date.
    std::function<void(Object object)> onUpload;
    // Sees every SDO frame first; true takes it out of the node's own
    // handling (a device with a transfer of its own answers with send()).
    std::function<bool(const canbus::Frame& frame)> onSdoFrame;
    // Called after an NMT command addressed to the node has been applied.
    std::function<void(std::uint8_t command)> onNmt;
    // Called first for every SDO request frame; true when the device answered
    // it itself (with `*reply`, sent like every answer; a reply of
    // identifier 0 sends nothing).
    std::function<bool(const canbus::Frame& request, canbus::Frame* reply)> onRequest;

    // The device's own state changes: the state it reports from now on, and
    // a restart as a reset command makes it (boot-up, then `stateAfter`).
    void setNmtState(std::uint8_t state) { state_ = state; }
    void restart(std::uint8_t stateAfter);

    // --- NMT and heartbeat --------------------------------------------------
    std::uint8_t nmtState() const { return state_; }
    int resets() const { return resets_; } // reset node and reset communication
    // NMT commands received for this node (or for all): command bytes in turn.
    std::vector<std::uint8_t> nmtCommands() const;
    // The heartbeat period in ms (object 0x1017 sub 0; 0 = none).
    void setHeartbeat(std::uint16_t ms) { setValue(0x1017, 0, ms, 2); }

    // --- block transfers ----------------------------------------------------
    std::atomic<std::uint8_t> blockSize{127}; // segments per block the node asks for
    // The node computes and checks block CRCs when the client asks for them.
    std::atomic<bool> blockCrc{false};
    // A block upload's initiate answer indicates the size (0xC2 / 0xC6);
    // false answers 0xC0 (0xC4 with a CRC).
    std::atomic<bool> uploadSizeIndicated{true};
    // A block download's indicated size is read most significant byte first
    // (devices that take it in that order).
    std::atomic<bool> blockSizeMsbFirst{false};
    // An expedited download shorter than 8 bytes (the data bytes that it
    // carries, the rest read as 0) is taken instead of ignored.
    std::atomic<bool> acceptShortDownloads{false};

    // --- records ------------------------------------------------------------
    struct Write {
        Object object;
        Bytes data;
    };
    std::vector<Write> writes() const; // completed downloads in turn
    void clearWrites();
    int requests() const { return requests_; } // SDO request frames taken
    // Times the bus woke the node's thread with frames for it.
    std::uint64_t busWakes() const { return bus_.wakes(); }
    // Abort frames the client sent: object and code.
    std::vector<std::pair<Object, std::uint32_t>> clientAborts() const;
    // SDO request frames of the last block download's segments, in turn
    // (sequence byte only).
    std::vector<std::uint8_t> segmentBytes() const;

    // --- faults ---------------------------------------------------------------
    std::atomic<bool> silent{false}; // answers nothing, sends no heartbeat
    std::atomic<int> ignoreRequests{0}; // this many of the next SDO requests go unanswered
    // The next `count` requests that start an upload of the object go
    // unanswered (0 answers them again).
    void ignoreUploads(std::uint16_t index, std::uint8_t sub, int count);
    std::atomic<int> delayMs{0}; // every answer goes out this much later
    // The next this-many answers are sent a second time, duplicateAfterMs later.
    std::atomic<int> duplicateReplies{0};
    std::atomic<int> duplicateAfterMs{100};
    // Once: in the next block the node sends (upload), or takes (download),
    // segment k (1..127) is out of sequence: an upload sends segment k + 1 in
    // its place; a download acknowledges k - 1 as the last good segment, as
    // if segment k had come out of sequence.
    std::atomic<int> outOfSequenceAt{0};
    // The same in every block, until cleared.
    std::atomic<bool> outOfSequenceEveryBlock{false};
    // The next this-many answers of expedited transfers name another object
    // (the index + 1): a wrong multiplexer.
    std::atomic<int> wrongObjectReplies{0};

    // Sends a frame of its own (immediately, not delayed).
    bool send(const canbus::Frame& f);

protected:
    // From a hook (the node's thread): sends the frame ms later.
    void sendLater(const canbus::Frame& f, int ms);
    mutable std::recursive_mutex m_;

private:
    struct Entry {
        Bytes bytes;
        bool value = false; // expedited value of bytes.size() bytes
        bool readOnly = false;
    };
    enum class Mode {
        Idle,
        SegDownload,
        SegUpload,
        BlockDownload,
        BlockDownloadEnd,
        BlockUpload,
        BlockUploadAck,
        BlockUploadEnd
    };
    struct Pending {
        std::uint64_t due; // tickNow() milliseconds
        canbus::Frame frame;
    };

    void serve();
    void onFrame(const canbus::Frame& f);
    void onNmtFrame(const canbus::Frame& f);
    void onSdo(const canbus::Frame& f, std::uint32_t replyId);
    void reply(std::uint32_t id, const std::uint8_t (&d)[8]);
    void answer(std::uint32_t id, std::uint8_t (&d)[8]);
    void abort(std::uint32_t id, Object o, std::uint32_t code);
    bool finishDownload(std::uint32_t id, Object o, const Bytes& data);
    void sendUploadBlock(std::uint32_t id);
    void bootUp();
    std::uint32_t abortFor(Object o) const;

    std::uint8_t node_;
    canbus::Node bus_;
    std::mutex sendM_;
    std::map<Object, Entry> dict_;
    std::map<Object, std::uint32_t> aborts_;
    std::map<Object, int> ignoredUploads_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> channels_;
    std::vector<std::uint32_t> sharedReads_;
    std::function<bool(const canbus::Frame&)> sharedTake_;
    std::vector<Write> writes_;
    std::vector<std::pair<Object, std::uint32_t>> clientAborts_;
    std::vector<std::uint8_t> nmt_;
    std::vector<std::uint8_t> segments_;
    std::deque<Pending> pending_;
    std::atomic<std::uint8_t> state_{kNmtBoot};
    std::atomic<int> resets_{0};
    std::atomic<int> requests_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::chrono::steady_clock::time_point nextHeartbeat_{};

    // The transfer in progress.
    Mode mode_ = Mode::Idle;
    std::uint32_t modeId_ = 0; // reply identifier of the transfer's channel
    Object object_{};
    Bytes data_;
    std::uint32_t size_ = 0;
    bool sizeGiven_ = false;
    bool toggle_ = false;
    bool crc_ = false;
    std::size_t pos_ = 0; // upload: bytes sent and acknowledged
    std::size_t blockStart_ = 0; // upload: first byte of the block in flight
    std::uint8_t seq_ = 0; // download: last good segment of the block
    std::uint8_t blkSize_ = 127;
    bool lastSeen_ = false;
    bool blockBroken_ = false;
    std::size_t lastBytes_ = 0; // upload: data bytes in the last segment
};

} // namespace trucksim
