#include <trucksim/canopen_node.h>

#include "support/ByteOrder.h"

#include <algorithm>

namespace trucksim {

namespace {

// Shared by every node in the process; null selects the steady clock.
std::atomic<TickSource> g_tickSource{nullptr};

} // namespace

// Due times already queued are not converted, so a source with another origin shifts when those
// frames go out.
void setTickSource(TickSource source) { g_tickSource.store(source); }

// Milliseconds that time the queued frames. The heartbeat is timed by the steady clock instead,
// whatever source is set.
std::uint64_t tickNow()
{
    if (TickSource source = g_tickSource.load())
        return source();
    return std::uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

CanopenNode::CanopenNode(std::uint8_t node) : node_(node) { }

CanopenNode::~CanopenNode() { stop(); }

bool CanopenNode::start(std::uint16_t busPort)
{
    stop();
    {
        // The node reads NMT commands and its SDO request channels, nothing else.
        std::lock_guard<std::recursive_mutex> lock(m_);
        std::vector<std::uint32_t> reads{0x000, 0x600u + node_};
        for (auto [rq, rp] : channels_)
            reads.push_back(rq);
        reads.insert(reads.end(), sharedReads_.begin(), sharedReads_.end());
        bus_.set_filter(std::move(reads));
    }
    if (!bus_.attach(busPort))
        return false;
    stop_ = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_);
        mode_ = Mode::Idle;
        pending_.clear();
    }
    if (bootUpOnStart)
        bootUp();
    else
        state_ = kNmtPreOperational;
    thread_ = std::thread([this] { serve(); });
    return true;
}

void CanopenNode::stop()
{
    stop_ = true;
    // Joined before the bus is closed, as serve() may still be reading from it. The wait in that
    // read is 20 ms at most.
    if (thread_.joinable())
        thread_.join();
    bus_.close();
}

void CanopenNode::addSdoChannel(std::uint32_t requestId, std::uint32_t replyId)
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    channels_.emplace_back(requestId, replyId);
}

void CanopenNode::shareReceiver(std::vector<std::uint32_t> ids, std::function<bool(const canbus::Frame&)> take)
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    sharedReads_ = std::move(ids);
    sharedTake_ = std::move(take);
}

// Takes no lock, and serve() walks pending_ without one, so call this on the serving thread, for
// example from a hook.
void CanopenNode::sendLater(const canbus::Frame& f, int ms)
{
    const std::uint64_t at = tickNow() + std::uint64_t(std::max(0, ms));
    // upper_bound keeps the queue sorted by due time and puts a new frame behind those due at the
    // same tick, so equal times go out in the order they were queued.
    auto it =
        std::upper_bound(pending_.begin(), pending_.end(), at, [](auto t, const Pending& p) { return t < p.due; });
    pending_.insert(it, Pending{at, f});
}

bool CanopenNode::send(const canbus::Frame& f)
{
    std::lock_guard<std::mutex> lock(sendM_);
    return bus_.send(f);
}

// --- dictionary --------------------------------------------------------------

void CanopenNode::setValue(std::uint16_t index, std::uint8_t sub, std::uint32_t value, int size)
{
    // An expedited answer has room for one to four bytes, so the size is forced into that range.
    size = std::clamp(size, 1, 4);
    std::lock_guard<std::recursive_mutex> lock(m_);
    // An existing entry keeps its read-only flag.
    Entry& e = dict_[{index, sub}];
    e.value = true;
    e.bytes.assign(std::size_t(size), 0);
    for (int i = 0; i < size; ++i)
        e.bytes[std::size_t(i)] = std::uint8_t(value >> (8 * i));
}

// Returns 0 for a missing object as well, so use has() to tell the two apart. For longer contents
// the first four bytes are taken, low byte first.
std::uint32_t CanopenNode::value(std::uint16_t index, std::uint8_t sub) const
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    auto it = dict_.find({index, sub});
    if (it == dict_.end())
        return 0;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < it->second.bytes.size() && i < 4; ++i)
        v |= std::uint32_t(it->second.bytes[i]) << (8 * i);
    return v;
}

void CanopenNode::setDomain(std::uint16_t index, std::uint8_t sub, Bytes bytes)
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    Entry& e = dict_[{index, sub}];
    // Marks the object for segmented upload, however short its bytes are.
    e.value = false;
    e.bytes = std::move(bytes);
}

CanopenNode::Bytes CanopenNode::domain(std::uint16_t index, std::uint8_t sub) const
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    auto it = dict_.find({index, sub});
    return it == dict_.end() ? Bytes{} : it->second.bytes;
}

bool CanopenNode::has(std::uint16_t index, std::uint8_t sub) const
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    return dict_.count({index, sub}) != 0;
}

void CanopenNode::remove(std::uint16_t index, std::uint8_t sub)
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    // The read-only flag goes with the entry, but an abort set by abortObject() stays in force.
    dict_.erase({index, sub});
}

void CanopenNode::setReadOnly(std::uint16_t index, std::uint8_t sub)
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    // Creates the entry when there is none, so has() reports the object from then on.
    dict_[{index, sub}].readOnly = true;
}

// Refuses both reads and writes of the object, whether or not it exists. A code of 0 means no
// refusal, because abortFor() uses 0 for that.
void CanopenNode::abortObject(std::uint16_t index, std::uint8_t sub, std::uint32_t code)
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    aborts_[{index, sub}] = code;
}

void CanopenNode::ignoreUploads(std::uint16_t index, std::uint8_t sub, int count)
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    // Replaces any count left over; onFrame() counts it down, one for each upload request it
    // drops.
    ignoredUploads_[{index, sub}] = count;
}

void CanopenNode::clearAborts()
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    aborts_.clear();
}

std::vector<std::uint8_t> CanopenNode::nmtCommands() const
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    return nmt_;
}

std::vector<CanopenNode::Write> CanopenNode::writes() const
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    return writes_;
}

void CanopenNode::clearWrites()
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    writes_.clear();
}

std::vector<std::pair<CanopenNode::Object, std::uint32_t>> CanopenNode::clientAborts() const
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    return clientAborts_;
}

std::vector<std::uint8_t> CanopenNode::segmentBytes() const
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    return segments_;
}

// --- serving -----------------------------------------------------------------

void CanopenNode::serve()
{
    using clock = std::chrono::steady_clock;
    while (!stop_) {
        // The wait is capped at 20 ms so that stop(), the heartbeat and a jump of an injected tick
        // source are noticed soon. A frame due in 5 ms shortens it to 5, and an overdue one to 0.
        int wait = 20;
        if (!pending_.empty()) {
            const std::uint64_t tick = tickNow(), due = pending_.front().due;
            wait = due <= tick ? 0 : int(std::min<std::uint64_t>(due - tick, 20));
        }
        auto f = bus_.read_frame(wait);
        if (f)
            onFrame(*f);
        else if (bus_.closed())
            return;
        const auto now = clock::now();
        const std::uint64_t tick = tickNow();
        while (!pending_.empty() && pending_.front().due <= tick) {
            // While the node is silent, due frames are dropped rather than kept for later.
            if (!silent)
                send(pending_.front().frame);
            pending_.pop_front();
        }
        // Object 0x1017 is the heartbeat period in milliseconds. It is read on every turn, so a
        // client's write takes effect without a restart; a missing object or 0 turns the heartbeat
        // off.
        const std::uint32_t period = has(0x1017, 0) ? value(0x1017, 0) & 0xFFFF : 0;
        if (period != 0 && now >= nextHeartbeat_) {
            // Counted from now and not from the missed time, so a late turn is not followed by a
            // burst of heartbeats.
            nextHeartbeat_ = now + std::chrono::milliseconds(period);
            if (!silent) {
                canbus::Frame hb;
                hb.id = 0x700u + node_;
                hb.dlc = 1;
                hb.data[0] = state_;
                send(hb);
            }
        }
    }
}

// Sends the boot-up message, a heartbeat frame with state 0, and enters pre-operational. The state
// changes even when silence keeps the message off the bus.
void CanopenNode::bootUp()
{
    state_ = kNmtBoot;
    canbus::Frame f;
    f.id = 0x700u + node_;
    f.dlc = 1;
    f.data[0] = 0;
    if (!silent)
        send(f);
    state_ = kNmtPreOperational;
}

void CanopenNode::onFrame(const canbus::Frame& f)
{
    if (sharedTake_ && sharedTake_(f))
        return;
    if (f.extended || f.remote || silent)
        return;
    if (f.id == 0) {
        onNmtFrame(f);
        return;
    }
    if (state_ == kNmtStopped)
        return; // no SDO in the stopped state
    std::uint32_t replyId = 0;
    if (f.id == 0x600u + node_) {
        replyId = 0x580u + node_;
    } else {
        std::lock_guard<std::recursive_mutex> lock(m_);
        for (auto [rq, rp] : channels_)
            if (f.id == rq)
                replyId = rp;
    }
    if (replyId == 0)
        return;
    if (f.data[0] == 0x40 || (f.data[0] & 0xE3) == 0xA0) {
        // An upload's initiate request (expedited or segmented, or a block upload's).
        std::lock_guard<std::recursive_mutex> lock(m_);
        auto ignored = ignoredUploads_.find({support::load_le16(&f.data[1]), f.data[3]});
        if (ignored != ignoredUploads_.end() && ignored->second > 0) {
            --ignored->second;
            ++requests_;
            return;
        }
    }
    if (onRequest) {
        std::lock_guard<std::recursive_mutex> lock(m_);
        canbus::Frame r;
        if (onRequest(f, &r)) {
            ++requests_;
            if (ignoreRequests > 0) {
                --ignoreRequests;
                return;
            }
            if (r.id != 0) {
                std::uint8_t d[8];
                std::copy(r.data.begin(), r.data.end(), d);
                reply(r.id, d);
            }
            return;
        }
    }
    onSdo(f, replyId);
}

// Does what an NMT reset does, but ends in a state of the caller's choice.
void CanopenNode::restart(std::uint8_t stateAfter)
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    ++resets_;
    mode_ = Mode::Idle;
    pending_.clear();
    bootUp();
    // Set after bootUp(), which leaves the node pre-operational.
    state_ = stateAfter;
}

void CanopenNode::onNmtFrame(const canbus::Frame& f)
{
    // Node number 0 addresses every node on the bus.
    if (f.dlc < 2 || (f.data[1] != 0 && f.data[1] != node_))
        return;
    const std::uint8_t cmd = f.data[0];
    std::lock_guard<std::recursive_mutex> lock(m_);
    // Logged before the switch, so unknown commands appear in the log although they change nothing
    // and do not reach onNmt.
    nmt_.push_back(cmd);
    switch (cmd) {
    case 0x01: state_ = kNmtOperational; break;
    case 0x02:
        state_ = kNmtStopped;
        // A transfer does not survive the stopped state; the client has to initiate it again.
        mode_ = Mode::Idle;
        break;
    case 0x80: state_ = kNmtPreOperational; break;
    case 0x81:
    case 0x82:
        ++resets_;
        mode_ = Mode::Idle;
        // Replies still waiting belong to the time before the reset and must not follow the
        // boot-up message.
        pending_.clear();
        bootUp();
        break;
    default: return;
    }
    // Called after the state has changed, so the hook sees the new state.
    if (onNmt)
        onNmt(cmd);
}

void CanopenNode::reply(std::uint32_t id, const std::uint8_t (&d)[8])
{
    canbus::Frame r;
    r.id = id;
    r.dlc = 8;
    std::copy(std::begin(d), std::end(d), r.data.begin());
    const std::uint64_t due = tickNow() + std::uint64_t(std::max(0, int(delayMs)));
    auto queue = [&](std::uint64_t at) {
        auto it =
            std::upper_bound(pending_.begin(), pending_.end(), at, [](auto t, const Pending& p) { return t < p.due; });
        pending_.insert(it, Pending{at, r});
    };
    // Sent at once only if nothing is queued; otherwise this reply would overtake earlier ones
    // that are due but not yet sent.
    if (delayMs == 0 && pending_.empty()) {
        if (!silent)
            send(r);
    } else {
        queue(due);
    }
    // The copy is timed from the reply's own due time: at tick 1000 with a delay of 30 and
    // duplicateAfterMs of 20, the reply is due at 1030 and the copy at 1050.
    if (duplicateReplies > 0) {
        --duplicateReplies;
        queue(due + std::uint64_t(std::max(0, int(duplicateAfterMs))));
    }
}

// An expedited transfer's answer; with the fault, for another object.
void CanopenNode::answer(std::uint32_t id, std::uint8_t (&d)[8])
{
    if (wrongObjectReplies > 0) {
        --wrongObjectReplies;
        // Changes the low byte of the index, so an answer for 0x1018 claims to be for 0x1019.
        ++d[1];
    }
    reply(id, d);
}

// Sends the abort code low byte first behind the object's index and subindex, and ends the
// transfer in progress. Callers return right after it, since this is the one answer to the
// request.
void CanopenNode::abort(std::uint32_t id, Object o, std::uint32_t code)
{
    std::uint8_t d[8] = {0x80, std::uint8_t(o.first), std::uint8_t(o.first >> 8), o.second};
    support::store_le32(d + 4, code);
    mode_ = Mode::Idle;
    reply(id, d);
}

std::uint32_t CanopenNode::abortFor(Object o) const
{
    auto it = aborts_.find(o);
    return it == aborts_.end() ? 0 : it->second;
}

// Stores a completed download after the device's hook; the abort code or 0.
bool CanopenNode::finishDownload(std::uint32_t id, Object o, const Bytes& data)
{
    bool store = true;
    // A code from the hook aborts the download before anything is logged or stored. Clearing store
    // keeps the dictionary as it was, while the write is still logged and confirmed. A false
    // result means the abort is already sent, so the caller must not reply.
    if (onWrite) {
        if (std::uint32_t code = onWrite(o, data, &store)) {
            abort(id, o, code);
            return false;
        }
    }
    writes_.push_back({o, data});
    if (store) {
        Entry& e = dict_[o];
        e.bytes = data;
        // One to four bytes become an expedited value. Longer data is read in segments, and so is
        // empty data, because a count of four unused bytes does not fit the two bits it has in the
        // answer.
        e.value = data.size() <= 4 && !data.empty() && (e.value || e.bytes.size() <= 4);
    }
    return true;
}

void CanopenNode::onSdo(const canbus::Frame& f, std::uint32_t id)
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    const std::uint8_t* d = f.data.data();
    const std::uint8_t cs = d[0];
    const Object o{support::load_le16(&d[1]), d[3]};

    // A hook that returns true swallows the frame before it is counted or touches a transfer.
    if (onSdoFrame && onSdoFrame(f))
        return;
    // Comes before the command is decoded, because the first byte of a segment is a sequence
    // number: 0x40 is segment 64 here and not an upload request. These frames are not counted as
    // requests and ignoreRequests does not apply to them.
    if (mode_ == Mode::BlockDownload && id == modeId_) {
        // A segment of a block download.
        const std::uint8_t seqno = cs & 0x7F;
        const bool last = cs & 0x80;
        segments_.push_back(cs);
        if (seqno == 0 || seqno > blkSize_) {
            abort(id, object_, sdoabort::kSequence);
            return;
        }
        // The fault treats this segment as lost. It fires once, unless outOfSequenceEveryBlock
        // keeps it armed.
        if (outOfSequenceAt != 0 && seqno == outOfSequenceAt) {
            if (!outOfSequenceEveryBlock)
                outOfSequenceAt = 0;
            blockBroken_ = true;
        }
        // After a gap the rest of the block is discarded. Of segments 1, 2, 4, 5 the first two are
        // kept, and the acknowledgement names 2 so that the client resumes with the next.
        const bool inSequence = !blockBroken_ && seqno == seq_ + 1;
        if (inSequence) {
            // All seven bytes are kept, padding included; the end request tells how many to cut
            // off.
            data_.insert(data_.end(), d + 1, d + 8);
            seq_ = seqno;
        } else {
            blockBroken_ = true;
        }
        if (seqno == blkSize_ || last) {
            // Acknowledges the last segment taken in sequence and announces the size of the next
            // block, which blkSize_ follows from here on.
            std::uint8_t r[8] = {0xA2, seq_, blockSize};
            blkSize_ = blockSize;
            // If the final segment was not accepted, the mode stays and the client has to send the
            // remainder again.
            if (last && inSequence)
                mode_ = Mode::BlockDownloadEnd;
            seq_ = 0;
            blockBroken_ = false;
            reply(id, r);
        }
        return;
    }

    // A request: a full frame, or the first four bytes of an upload request.
    const bool shortDownload = acceptShortDownloads && f.dlc >= 5 && (cs & 0xE2) == 0x22;
    if (f.dlc != 8 && !(f.dlc >= 4 && cs == 0x40) && !shortDownload)
        return;
    ++requests_;
    if (ignoreRequests > 0) {
        --ignoreRequests;
        return;
    }
    // A client's abort is logged and ends the transfer; it gets no answer.
    if (cs == 0x80) {
        clientAborts_.emplace_back(o, support::load_le32(d + 4));
        mode_ = Mode::Idle;
        return;
    }
    const std::uint8_t ccs = cs >> 5;
    // The hook runs before the lookup, so it can create or refresh the object that is about to be
    // read.
    if (onUpload && (ccs == 2 || (ccs == 5 && (cs & 0x03) == 0)))
        onUpload(o);
    auto entry = dict_.find(o);
    // An injected abort comes first, then read-only, then a missing object. Without
    // strictDictionary a write to an unknown object is accepted and finishDownload() creates it.
    auto refusedWrite = [&]() -> std::uint32_t {
        if (std::uint32_t code = abortFor(o))
            return code;
        if (entry != dict_.end() && entry->second.readOnly)
            return sdoabort::kReadOnly;
        if (entry == dict_.end() && strictDictionary)
            return sdoabort::kNoObject;
        return 0;
    };
    auto refusedRead = [&]() -> std::uint32_t {
        if (std::uint32_t code = abortFor(o))
            return code;
        return entry == dict_.end() ? sdoabort::kNoObject : 0;
    };
    std::uint8_t r[8] = {0, d[1], d[2], d[3]};

    switch (ccs) {
    case 1: { // initiate download
        if (std::uint32_t code = refusedWrite())
            return abort(id, o, code);
        if (cs & 0x02) { // expedited
            // Bits 2 and 3 count the unused bytes, valid only with the size bit: 0x2B gives 2 and
            // so two data bytes, 0x2F gives 3 and so one. Without the size bit all four are taken.
            const std::size_t n = (cs & 0x01) ? (cs >> 2 & 3) : 0;
            if (finishDownload(id, o, Bytes(d + 4, d + 8 - n))) {
                r[0] = 0x60;
                answer(id, r);
            }
            return;
        }
        size_ = (cs & 0x01) ? support::load_le32(d + 4) : 0;
        // Kept apart from size_, so that a stated length of 0 is still checked while an unstated
        // one is not.
        sizeGiven_ = cs & 0x01;
        if (onDownloadStart)
            if (std::uint32_t code = onDownloadStart(o, size_))
                return abort(id, o, code);
        mode_ = Mode::SegDownload;
        modeId_ = id;
        object_ = o;
        data_.clear();
        toggle_ = false;
        r[0] = 0x60;
        return reply(id, r);
    }
    case 0: { // download segment
        if (mode_ != Mode::SegDownload || id != modeId_)
            return abort(id, o, sdoabort::kCommand);
        const bool t = cs & 0x10;
        // The toggle bit alternates from 0, so a segment sent twice aborts the transfer instead of
        // being stored twice.
        if (t != toggle_)
            return abort(id, object_, sdoabort::kToggle);
        // Bits 1 to 3 count the unused bytes: 0x0B gives 5, so two bytes are taken, and its lowest
        // bit marks the last segment.
        const std::size_t n = cs >> 1 & 7;
        data_.insert(data_.end(), d + 1, d + 8 - n);
        toggle_ = !toggle_;
        std::uint8_t s[8] = {std::uint8_t(0x20 | (t ? 0x10 : 0))};
        if (cs & 0x01) {
            mode_ = Mode::Idle;
            if (sizeGiven_ && data_.size() != size_)
                return abort(id, object_, sdoabort::kLength);
            if (!finishDownload(id, object_, data_))
                return;
        }
        return reply(id, s);
    }
    case 2: { // initiate upload
        if (std::uint32_t code = refusedRead())
            return abort(id, o, code);
        const Entry& e = entry->second;
        if (e.value) {
            // Two bytes give 0x43 | 2 << 2 = 0x4B.
            r[0] = std::uint8_t(0x43 | (4 - e.bytes.size()) << 2);
            std::copy(e.bytes.begin(), e.bytes.end(), r + 4);
            return answer(id, r);
        }
        mode_ = Mode::SegUpload;
        modeId_ = id;
        object_ = o;
        // The upload works on this copy, so a change to the dictionary meanwhile does not mix old
        // and new bytes.
        data_ = e.bytes;
        pos_ = 0;
        toggle_ = false;
        r[0] = 0x41;
        support::store_le32(r + 4, std::uint32_t(data_.size()));
        return reply(id, r);
    }
    case 3: { // upload segment
        if (mode_ != Mode::SegUpload || id != modeId_)
            return abort(id, o, sdoabort::kCommand);
        const bool t = cs & 0x10;
        if (t != toggle_)
            return abort(id, object_, sdoabort::kToggle);
        // Nine bytes go out as seven and then two, the second with header 0x10 | 5 << 1 | 1 =
        // 0x1B. An empty object still gets one segment, without data and marked last.
        const std::size_t k = std::min<std::size_t>(7, data_.size() - pos_);
        const bool last = pos_ + k >= data_.size();
        std::uint8_t s[8] = {std::uint8_t((t ? 0x10 : 0) | (7 - k) << 1 | (last ? 1 : 0))};
        std::copy(data_.begin() + long(pos_), data_.begin() + long(pos_ + k), s + 1);
        pos_ += k;
        toggle_ = !toggle_;
        if (last)
            mode_ = Mode::Idle;
        return reply(id, s);
    }
    case 6: { // block download
        if ((cs & 0x01) == 0) { // initiate
            if (std::uint32_t code = refusedWrite())
                return abort(id, o, code);
            size_ = (cs & 0x02) ? support::load_le32(d + 4) : 0;
            // With this setting the size is read high byte first: 00 00 01 00 means 256, where the
            // usual order gives 65536.
            if (blockSizeMsbFirst)
                size_ = support::load_be32(&d[4]);
            sizeGiven_ = cs & 0x02;
            if (onDownloadStart)
                if (std::uint32_t code = onDownloadStart(o, size_))
                    return abort(id, o, code);
            // The checksum is used only if the client offers it and blockCrc allows it; the answer
            // tells the client which it is.
            crc_ = (cs & 0x04) && blockCrc;
            mode_ = Mode::BlockDownload;
            modeId_ = id;
            object_ = o;
            data_.clear();
            segments_.clear();
            seq_ = 0;
            blockBroken_ = false;
            blkSize_ = blockSize;
            if (sizeGiven_ && size_ == 0)
                mode_ = Mode::BlockDownloadEnd; // nothing to send: the end comes next
            r[0] = std::uint8_t(0xA0 | (crc_ ? 0x04 : 0));
            r[4] = blkSize_;
            return reply(id, r);
        }
        // end
        if (mode_ != Mode::BlockDownloadEnd || id != modeId_ || (cs & 0x03) != 0x01)
            return abort(id, o, sdoabort::kCommand);
        // The number of padding bytes in the last segment: 100 bytes fill 15 segments of 7, which
        // is 105, so 5 are cut off. Seven would mean a segment without data, and more than was
        // received cannot be cut.
        const std::size_t n = cs >> 2 & 7;
        if (n == 7 || n > data_.size())
            return abort(id, object_, sdoabort::kLength);
        data_.resize(data_.size() - n);
        if (sizeGiven_ && data_.size() != size_)
            return abort(id, object_, sdoabort::kLength);
        // Checked after the padding is cut, as the checksum covers the object's own bytes.
        if (crc_ && support::load_le16(&d[1]) != SdoBlockCrc(data_.data(), data_.size()))
            return abort(id, object_, sdoabort::kCrc);
        mode_ = Mode::Idle;
        if (finishDownload(id, object_, data_)) {
            std::uint8_t e[8] = {0xA1};
            reply(id, e);
        }
        return;
    }
    case 5: { // block upload
        switch (cs & 0x03) {
        case 0: { // initiate
            if (std::uint32_t code = refusedRead())
                return abort(id, o, code);
            // Sequence numbers have seven bits and start at 1, so a block holds 1 to 127 segments.
            if (d[4] == 0 || d[4] > 127)
                return abort(id, o, sdoabort::kBlockSize);
            data_ = entry->second.bytes;
            crc_ = (cs & 0x04) && blockCrc;
            mode_ = Mode::BlockUpload;
            modeId_ = id;
            object_ = o;
            blkSize_ = d[4];
            pos_ = 0;
            lastSeen_ = false;
            r[0] = std::uint8_t(0xC0 | (crc_ ? 0x04 : 0) | (uploadSizeIndicated ? 0x02 : 0));
            if (uploadSizeIndicated)
                support::store_le32(r + 4, std::uint32_t(data_.size()));
            return reply(id, r);
        }
        case 3: // start
            if (mode_ != Mode::BlockUpload || id != modeId_)
                return abort(id, o, sdoabort::kCommand);
            return sendUploadBlock(id);
        case 2: { // block acknowledge
            if (mode_ != Mode::BlockUploadAck || id != modeId_)
                return abort(id, object_, sdoabort::kCommand);
            const std::uint8_t ackseq = d[1];
            // Segments in the block just sent, rounded up: 100 bytes from the block's start make
            // (100 + 6) / 7 = 15.
            const std::size_t sent = (std::min(data_.size(), pos_) - blockStart_ + 6) / 7;
            if (d[2] == 0 || d[2] > 127)
                return abort(id, object_, sdoabort::kBlockSize);
            blkSize_ = d[2];
            // The transfer ends once the block with the last segment is acknowledged in full. An
            // empty object was sent as one segment without data, so at least 1 is required.
            if (lastSeen_ && ackseq >= std::max<std::size_t>(sent, 1)) {
                // Tells the client how much of the last segment is padding: with 2 bytes used,
                // 0xC1 | 5 << 2 = 0xD5.
                std::uint8_t e[8] = {std::uint8_t(0xC1 | (7 - lastBytes_) << 2)};
                if (crc_) {
                    const std::uint16_t crc = SdoBlockCrc(data_.data(), data_.size());
                    support::store_le16(&e[1], crc);
                }
                mode_ = Mode::BlockUploadEnd;
                return reply(id, e);
            }
            // Goes back to the first byte not acknowledged: with 3 segments accepted, 21 bytes
            // after the block's start. An acknowledgement of 0 repeats the whole block, cut to the
            // client's new block size.
            pos_ = std::min(data_.size(), blockStart_ + std::size_t(ackseq) * 7);
            lastSeen_ = false;
            return sendUploadBlock(id);
        }
        default: // the client's end
            if (mode_ == Mode::BlockUploadEnd)
                mode_ = Mode::Idle;
            return;
        }
    }
    default: return abort(id, o, sdoabort::kCommand);
    }
}

// Sends the next block of a block upload from pos_; the node then waits for
// its acknowledgement.
void CanopenNode::sendUploadBlock(std::uint32_t id)
{
    // Kept so that the acknowledgement can be turned back into a position in the data.
    blockStart_ = pos_;
    mode_ = Mode::BlockUploadAck;
    for (unsigned seq = 1; seq <= blkSize_; ++seq) {
        const std::size_t k = std::min<std::size_t>(7, data_.size() - pos_);
        const bool last = pos_ + k >= data_.size();
        unsigned number = seq;
        if (outOfSequenceAt != 0 && int(seq) == outOfSequenceAt) {
            if (!outOfSequenceEveryBlock)
                outOfSequenceAt = 0;
            // Only the number is wrong, the data goes on as usual: with the fault at 3 the client
            // sees 1, 2, 4, 4, 5.
            number = seq + 1;
        }
        std::uint8_t s[8] = {std::uint8_t(number | (last ? 0x80 : 0))};
        std::copy(data_.begin() + long(pos_), data_.begin() + long(pos_ + k), s + 1);
        pos_ += k;
        if (last) {
            lastSeen_ = true;
            lastBytes_ = k;
        }
        // Each segment goes through reply(), so delays and duplicates apply to segments as well.
        reply(id, s);
        if (last)
            break;
    }
}

} // namespace trucksim
