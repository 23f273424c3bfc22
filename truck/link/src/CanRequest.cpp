#include "truck/CanRequest.h"

#include <algorithm>
#include <cstdio>

#include "support/ByteOrder.h"
#include "truck/CanChannel.h"

namespace {

bool ChannelOpen() { return g_canHandle >= 0 && g_canReplyEvent != nullptr; }

// Pads to three digits but does not cut longer values: 0x7E gives "0x07E", and a full 32-bit value
// needs 11 characters with its terminator, which fits.
std::string Hex(std::uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%03X", unsigned(v));
    return text;
}

constexpr char kClosedText[] = "the CAN channel is not open";

// Also builds successful results: Post and Send pass kNone to report the attempt count without a
// reason.
CanRequest::Result Failed(CanRequest::Failure failure, std::string reason, int attempts = 0)
{
    CanRequest::Result result;
    result.failure = failure;
    result.reason = std::move(reason);
    result.attempts = attempts;
    return result;
}

CanRequest::Result Closed(int attempts = 0) { return Failed(CanRequest::Failure::kClosed, kClosedText, attempts); }

std::string NotSent(const KVX_CAN_MSG& frame, int result)
{
    return "the adapter did not send " + CanFrameText(frame) + " (result " + std::to_string(result) + ")";
}

} // namespace

std::string CanFrameText(const KVX_CAN_MSG& frame)
{
    std::string text = Hex(frame.id) + " [";
    // A length field above 8 is cut, so the loop stays within the eight data bytes.
    const int n = std::min<int>(frame.length, 8);
    for (int i = 0; i < n; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", unsigned(frame.msg[i]));
        text += byte;
    }
    return text + "]";
}

KVX_CAN_MSG SdoFrame(std::uint32_t id, const sdo::Request& request)
{
    KVX_CAN_MSG frame{};
    frame.id = id;
    frame.length = request.Size();
    std::copy(request.Bytes(), request.Bytes() + request.Size(), frame.msg);
    return frame;
}

// Builds a test that compares the top three bits of the first byte, so a request 0x40 (2) takes an
// answer 0x43 (also 2). The command and object bytes are copied into the test, which may therefore
// outlive the request frame.
CanRequest::Test SdoAnswerTo(const KVX_CAN_MSG& request)
{
    const std::uint8_t command = request.msg[0];
    const std::uint8_t object[3] = {request.msg[1], request.msg[2], request.msg[3]};
    return [command, object](const KVX_CAN_MSG& m) {
        const bool names = m.msg[1] == object[0] && m.msg[2] == object[1] && m.msg[3] == object[2];
        const unsigned specifier = m.msg[0] >> 5;
        const unsigned asked = command >> 5;
        if (asked == 5 || asked == 6) // block upload or download: the transfer's own answers
            return CanRequest::Take::kReply;
        // Segment answers do not repeat the index and sub-index, so they are judged by the first
        // byte alone, before the object is compared. The condition of the ?: is the whole chain of
        // alternatives.
        if (asked == 3 || asked == 0) // upload or download segment
            return specifier == 0 || specifier == 1 || (specifier == 4 && m.msg[0] == 0x80) ? CanRequest::Take::kReply
                                                                                            : CanRequest::Take::kPass;
        if (!names)
            return CanRequest::Take::kPass;
        // An abort for the same object ends the wait as a reply, so the caller has to look at the
        // first byte before using the data.
        if (m.msg[0] == 0x80)
            return CanRequest::Take::kReply;
        if (asked == 2) // upload initiate
            return specifier == 2 ? CanRequest::Take::kReply : CanRequest::Take::kPass;
        if (asked == 1) // download initiate
            return specifier == 3 ? CanRequest::Take::kReply : CanRequest::Take::kPass;
        return CanRequest::Take::kReply;
    };
}

// Identifier, test and state change under one lock, so Offer cannot pair the new identifier with
// the old test. A cancel in force is left standing, and reply_ keeps its old frame.
void CanRequest::Arm(std::uint32_t replyId, const Test& test, const KVX_CAN_MSG* frame)
{
    std::lock_guard<std::mutex> hold(lock_);
    ++armings_;
    awaited_ = replyId;
    test_ = test;
    sent_ = frame != nullptr;
    if (frame)
        request_ = *frame;
    // The event is reset while the lock is held: Offer cannot take a frame for this arming until
    // the lock is free, so its signal cannot be wiped out here.
    state_ = State::kWaiting;
    // A signal left by an earlier request is not this one's answer.
    if (g_canReplyEvent)
        ResetEvent(g_canReplyEvent);
}

// The caller must hold lock_; taking it again here would lock the mutex twice in one thread.
std::string CanRequest::Asked() const
{
    const std::string awaited = awaited_ == kAnyId ? "any identifier" : Hex(awaited_);
    return sent_ ? awaited + " to " + CanFrameText(request_) : awaited;
}

// Reports the outcome as a failure code and leaves the wording to the caller. *retry is written
// when the wait ends early without a reply, and tells a refused answer from the other endings.
CanRequest::Result CanRequest::WaitArmed(DWORD timeoutMs, bool* retry, bool keepArmed)
{
    Result result;
    const HANDLE event = g_canReplyEvent;
    const DWORD start = GetTickCount();
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            // Checked before blocking, so an answer or a cancel that came before the wait began is
            // seen at once. A frame already taken wins over a cancel.
            if (state_ != State::kWaiting || cancelled_ || !event) {
                awaited_ = 0;
                if (state_ == State::kTaken)
                    return result;
                result.failure = cancelled_ ? Failure::kCancelled : !event ? Failure::kClosed : Failure::kRefused;
                *retry = state_ == State::kRetry;
                return result;
            }
        }
        // In the system tick, which a test may pace: a wait that ends before the
        // tick has moved on goes on for the rest.
        const DWORD spent = GetTickCount() - start;
        // The unsigned difference survives a wrap of the tick count: from 0xFFFFFFF0 to 0x10 is 32
        // ms.
        if (spent >= timeoutMs) {
            std::lock_guard<std::mutex> hold(lock_);
            // A last look under the lock: a frame taken since the check above still counts as an
            // answer, not a timeout.
            if (state_ == State::kTaken) {
                awaited_ = 0;
                return result;
            }
            // With keepArmed the request goes on accepting frames after the timeout, and a later
            // Wait can collect one.
            if (!keepArmed)
                awaited_ = 0;
            result.failure = Failure::kTimedOut;
            return result;
        }
        // The return value is not needed, as the loop reads the state again. Woken after 120 of
        // 500 ms without a result, it waits for the other 380.
        WaitForSingleObject(event, timeoutMs - spent);
    }
}

// Each attempt arms, sends and waits anew; a refused answer or a silence uses up one attempt,
// while a cancel or a closed channel ends the exchange at once. The frame itself is fetched with
// Reply. An attempts value below 1 still gives one try.
CanRequest::Result CanRequest::Exchange(const KVX_CAN_MSG& frame, std::uint32_t replyId, DWORD timeoutMs, int attempts,
                                        const Test& test)
{
    timeoutMs = std::max(timeoutMs, minWaitMs);
    Result result;
    // Captures result by reference, so the count is the one at the moment of the call.
    const auto cancelled = [&] {
        return Failed(Failure::kCancelled, "the request " + CanFrameText(frame) + " was cancelled", result.attempts);
    };
    Failure last = Failure::kTimedOut;
    int sendError = 0;
    for (int attempt = 0; attempt < std::max(attempts, 1); ++attempt) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (cancelled_)
                return cancelled();
        }
        if (!ChannelOpen())
            return Closed(result.attempts);
        Arm(replyId, test, &frame);
        ++result.attempts;
        // The send call gets a copy, so the caller's frame stays as it was for further attempts
        // and for the message text.
        KVX_CAN_MSG sent = frame;
        if (const int r = KVX_SendMsg(g_canHandle, 0, &sent); r != 0) {
            Disarm();
            last = Failure::kSendFailed;
            sendError = r;
            continue;
        }
        bool retry = false;
        const Result one = WaitArmed(timeoutMs, &retry);
        if (one)
            return result;
        if (one.failure == Failure::kCancelled)
            return cancelled();
        if (one.failure == Failure::kClosed)
            return Closed(result.attempts);
        // The last attempt decides which failure is reported.
        last = retry ? Failure::kRefused : Failure::kTimedOut;
    }
    result.failure = last;
    const std::string tries =
        " (" + std::to_string(result.attempts) + (result.attempts == 1 ? " attempt)" : " attempts)");
    switch (last) {
    case Failure::kSendFailed: result.reason = NotSent(frame, sendError) + tries; break;
    case Failure::kRefused:
        result.reason =
            "the answers on " + Hex(replyId) + " to " + CanFrameText(frame) + " did not fit the request" + tries;
        break;
    default:
        result.reason = "no answer on " + Hex(replyId) + " to " + CanFrameText(frame) + " within " +
                        std::to_string(timeoutMs) + " ms" + tries;
        break;
    }
    return result;
}

// Waits for a frame that nothing here asks for; one that arrives before Arm is missed.
CanRequest::Result CanRequest::Await(std::uint32_t replyId, DWORD timeoutMs, const Test& test)
{
    if (!ChannelOpen())
        return Closed();
    Arm(replyId, test, nullptr);
    return Wait(timeoutMs);
}

// Returns as soon as the frame is sent and leaves the request armed, so that Wait can collect the
// answer later.
CanRequest::Result CanRequest::Post(const KVX_CAN_MSG& frame, std::uint32_t replyId, const Test& test)
{
    if (!ChannelOpen())
        return Closed();
    Arm(replyId, test, &frame);
    KVX_CAN_MSG sent = frame;
    if (const int r = KVX_SendMsg(g_canHandle, 0, &sent); r != 0) {
        Disarm();
        return Failed(Failure::kSendFailed, NotSent(frame, r), 1);
    }
    return Failed(Failure::kNone, {}, 1);
}

CanRequest::Result CanRequest::Listen(std::uint32_t replyId, const Test& test)
{
    if (!ChannelOpen())
        return Closed();
    Arm(replyId, test, nullptr);
    return {};
}

// Goes up by one with each Arm, so two equal readings mean the request was not armed again in
// between.
std::uint64_t CanRequest::Armings() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return armings_;
}

CanRequest::Result CanRequest::Wait(DWORD timeoutMs, bool keepArmed)
{
    timeoutMs = std::max(timeoutMs, minWaitMs);
    std::string asked;
    {
        // The text is made before the wait, because WaitArmed sets awaited_ to 0 and the message
        // would then name the wrong identifier.
        std::lock_guard<std::mutex> hold(lock_);
        asked = Asked();
    }
    bool retry = false;
    Result result = WaitArmed(timeoutMs, &retry, keepArmed);
    switch (result.failure) {
    case Failure::kNone: break;
    case Failure::kCancelled: result.reason = "the wait for " + asked + " was cancelled"; break;
    case Failure::kClosed: result.reason = kClosedText; break;
    case Failure::kRefused: result.reason = "the answer on " + asked + " did not fit the request"; break;
    default: result.reason = "no answer on " + asked + " within " + std::to_string(timeoutMs) + " ms"; break;
    }
    return result;
}

// Leaves an armed request untouched, so it can be used while another answer is awaited.
CanRequest::Result CanRequest::Send(const KVX_CAN_MSG& frame)
{
    if (!ChannelOpen())
        return Closed();
    KVX_CAN_MSG sent = frame;
    if (const int r = KVX_SendMsg(g_canHandle, 0, &sent); r != 0)
        return Failed(Failure::kSendFailed, NotSent(frame, r), 1);
    return Failed(Failure::kNone, {}, 1);
}

// Returns true when the frame belongs to the request and false when it is free for other use. The
// test runs under lock_, so it must not call a method of this object that takes the lock.
bool CanRequest::Offer(const KVX_CAN_MSG& frame)
{
    bool signal = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // An identifier of 0 marks an idle request. Once an answer is taken, later frames are
        // turned away and cannot overwrite it.
        if (awaited_ == 0 || (awaited_ != kAnyId && frame.id != awaited_) || state_ != State::kWaiting)
            return false;
        const Take take = test_ ? test_(frame) : Take::kReply;
        switch (take) {
        case Take::kPass: return false;
        // Keeps the wait going without a signal; the next matching frame replaces reply_, and the
        // deadline does not move.
        case Take::kMore: reply_ = frame; return true;
        case Take::kReply:
            reply_ = frame;
            state_ = State::kTaken;
            break;
        case Take::kRetry:
            reply_ = frame;
            state_ = State::kRetry;
            break;
        }
        signal = true;
    }
    if (signal && g_canReplyEvent)
        SetEvent(g_canReplyEvent);
    return true;
}

// The flag is set before the signal, so a woken waiter finds it. It holds for later requests too,
// until Resume.
void CanRequest::Cancel()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        cancelled_ = true;
    }
    if (g_canReplyEvent)
        SetEvent(g_canReplyEvent);
}

void CanRequest::Resume()
{
    std::lock_guard<std::mutex> hold(lock_);
    cancelled_ = false;
}

void CanRequest::Disarm()
{
    std::lock_guard<std::mutex> hold(lock_);
    awaited_ = 0;
    state_ = State::kWaiting;
}

// Meaningful after a successful result, since a new arming does not clear the previous frame.
KVX_CAN_MSG CanRequest::Reply() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return reply_;
}
