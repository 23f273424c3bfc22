// One CAN request of the truck program on its one channel: the frame sent, the
// reply awaited (its identifier and a test of its bytes), the wait to a
// deadline on the channel's reply event, the attempts, and why it failed.
// Every link object that asks a truck or a module something owns one and hands
// it each frame its receiver gets (Offer, on the receive thread).
//
// A frame is only ever taken by the attempt that was armed when it arrived:
// what came before the arming (a late answer of an earlier request, the
// heartbeat of a node from before its restart) is never a reply.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "kvxlib.h"
#include <windows.h>

#include "truck/SdoRequests.h"

class CanRequest {
public:
    // What a frame on the awaited identifier is to the request.
    enum class Take {
        kPass, // not this request's answer (a late one, another object's): the wait goes on
        kReply, // the answer: the attempt ends with it
        kMore, // part of the answer (a block's segment): kept, the wait goes on
        kRetry, // an answer the attempt cannot use: the next attempt sends again
    };
    // Called under the request's lock on the receive thread, for each frame
    // on the awaited identifier while an attempt waits.
    using Test = std::function<Take(const KVX_CAN_MSG&)>;

    enum class Failure {
        kNone,
        kClosed, // the channel is not open (or has no reply event)
        kSendFailed, // the adapter refused the frame
        kTimedOut, // no answer to the deadline
        kRefused, // every answer was one the request could not use
        kCancelled, // Cancel was called
    };
    struct Result {
        Failure failure = Failure::kNone;
        std::string reason; // for a failure: what was asked, of whom, and why it failed
        int attempts = 0; // sends made
        explicit operator bool() const { return failure == Failure::kNone; }
    };

    // An awaited identifier that every frame matches: the test decides.
    static constexpr std::uint32_t kAnyId = 0xFFFFFFFFu;

    // Sends `frame` and waits up to `timeoutMs` for a frame on `replyId` that
    // `test` takes (without a test, the first frame on `replyId`); a failed
    // attempt (send refused, time-out, kRetry) is made again, up to `attempts`
    // sends in all. A closed channel fails at once.
    Result Exchange(const KVX_CAN_MSG& frame, std::uint32_t replyId, DWORD timeoutMs, int attempts = 1,
                    const Test& test = {});
    // Waits, without sending, for a frame on `replyId` that arrives from now on.
    Result Await(std::uint32_t replyId, DWORD timeoutMs, const Test& test = {});
    // Arms the request for `replyId` and sends `frame` without waiting; a later
    // Wait takes the answer, however soon it comes.
    Result Post(const KVX_CAN_MSG& frame, std::uint32_t replyId, const Test& test = {});
    // Arms the request for `replyId` without sending: frames from now on go
    // to the test until a Wait takes the answer.
    Result Listen(std::uint32_t replyId, const Test& test = {});
    // The wait of a request armed by Post or Listen: up to `timeoutMs` from
    // now. With keepArmed a time-out leaves it armed for the next Wait.
    Result Wait(DWORD timeoutMs, bool keepArmed = false);
    // How many times the request was armed: a caller that armed it sees
    // whether another request has armed it since.
    std::uint64_t Armings() const;
    // Sends `frame` awaiting nothing.
    static Result Send(const KVX_CAN_MSG& frame);

    // On the receive thread: true when the frame was the waiting attempt's.
    bool Offer(const KVX_CAN_MSG& frame);
    // Ends the wait under way at once, and so every later request until Resume.
    void Cancel();
    void Resume();
    // Forgets the awaited reply: a late frame finds nobody waiting.
    void Disarm();

    // The last frame taken (kReply or kMore).
    KVX_CAN_MSG Reply() const;
    // The least wait of one attempt (0: each request's own); the tests of a
    // loaded machine raise it.
    DWORD minWaitMs = 0;

private:
    void Arm(std::uint32_t replyId, const Test& test, const KVX_CAN_MSG* frame);
    Result WaitArmed(DWORD timeoutMs, bool* retry, bool keepArmed = false);
    std::string Asked() const;

    mutable std::mutex lock_;
    std::uint32_t awaited_ = 0; // 0: nothing awaited
    Test test_;
    KVX_CAN_MSG request_{};
    bool sent_ = false; // request_ is what this attempt sent
    KVX_CAN_MSG reply_{};
    enum class State { kWaiting, kTaken, kRetry } state_ = State::kWaiting;
    bool cancelled_ = false;
    std::uint64_t armings_ = 0;
};

// The test of a CANopen SDO answer to `request`: an answer to an initiate
// (upload 0x40, download 0x2x) or an abort (0x80) must name the request's
// object, with the response of the request's kind (0x4x, 0x60); a segment
// request's answer is a segment (specifier 0); a block transfer takes any
// answer. Anything else on the identifier (a late answer to an earlier
// request) is passed over.
CanRequest::Test SdoAnswerTo(const KVX_CAN_MSG& request);

// The text of a frame: "0x62A [40 07 20 01]".
std::string CanFrameText(const KVX_CAN_MSG& frame);

// The frame of an SDO request (truck/SdoRequests.h) on `id` (0x600 + node for
// a node's server), as long as the request.
KVX_CAN_MSG SdoFrame(std::uint32_t id, const sdo::Request& request);
