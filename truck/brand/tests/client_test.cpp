// The CANopen client of the brand-family truck through the channel, the real
// libkvxwin.so and the simulated bus, against the simulated truck's nodes and
// a bare node whose answers a test scripts.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include <canbus/node.h>
#include <truck/tables/binding.h>

#include "brand_env.h"

using brandtest::OnTruck;
using brandtest::within;

namespace {

// A bare node 6 (a slot without a name): its answers come from `answer`.
struct Scripted {
  explicit Scripted(std::uint16_t port) {
    node.onRequest = [this](const canbus::Frame& f, canbus::Frame* r) {
      *r = f;
      r->id = 0x586;
      r->data[0] = (f.data[0] & 0xE0) == 0x20 ? 0x60 : 0x43;  // a write's acknowledgement, or a value
      r->data[4] = 0x2A;
      if (answer) answer(f, r);
      return true;
    };
    node.start(port);
  }
  ~Scripted() { node.stop(); }
  std::function<void(const canbus::Frame&, canbus::Frame*)> answer;
  trucksim::CanopenNode node{6};
};

canbus::Frame frame(std::uint32_t id, std::initializer_list<std::uint8_t> bytes) {
  canbus::Frame f;
  f.id = id;
  f.dlc = std::uint8_t(bytes.size());
  std::copy(bytes.begin(), bytes.end(), f.data.begin());
  return f;
}

}  // namespace

TEST(Client, ConstructedSlotsAndWords) {
  CDurnak c;
  EXPECT_EQ(c.nodes[4].name, "Durezev Adudaze");
  EXPECT_EQ(c.nodes[12].name, "Operator Display");
  EXPECT_TRUE(c.nodes[6].name.empty());
  for (auto& n : c.nodes) {
    EXPECT_EQ(n.stateText, "Not Detected");
    EXPECT_EQ(n.nmtState.load(), 9);
  }
  EXPECT_EQ(c.lightsWord, 3);
  EXPECT_EQ(c.truckType, 0);
}

TEST(Client, UploadReplyRules) {
  OnTruck t;
  ASSERT_TRUE(t.opened);
  Scripted s(t.bus.port());
  std::int32_t v = 0;

  // A matching reply: the value from bytes 4 to 7.
  EXPECT_EQ(t.client->ReadParameter(6, 0x2001, 3, &v), 1);
  EXPECT_EQ(v, 0x2A);
  EXPECT_EQ(t.client->awaitedReplyId.load(), 0u);

  struct Case {
    const char* what;
    std::function<void(const canbus::Frame&, canbus::Frame*)> answer;
  };
  const Case cases[] = {
      {"another index", [](const canbus::Frame&, canbus::Frame* r) { r->data[1] ^= 1; }},
      {"another sub-index", [](const canbus::Frame&, canbus::Frame* r) { r->data[3] ^= 1; }},
      {"an abort", [](const canbus::Frame&, canbus::Frame* r) { r->data[0] = 0x80; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s.answer = c.answer;
    t.hooks.messages.clear();
    const int before = s.node.requests();
    v = 77;
    EXPECT_EQ(t.client->ReadParameter(6, 0x2001, 3, &v), 0);
    EXPECT_EQ(v, 77);
    EXPECT_EQ(s.node.requests() - before, 10);
    ASSERT_EQ(t.hooks.messages.size(), 1u);
    EXPECT_EQ(t.hooks.messages[0], "Unable to read a parameter from ");
  }
}

// One try waits 100 ms for an upload's answer and 500 ms for a write's, in
// the clock the node delays its answers by: an answer well inside is taken,
// one well after or none at all is missed, and the miss comes only once the
// whole time-out has passed.
TEST(Client, AnswersAreAwaitedForTheProtocolTimeOut) {
  OnTruck t;
  ASSERT_TRUE(t.opened);
  Scripted s(t.bus.port());
  struct Case {
    bool write;
    int delayMs;  // -1: no answer
    bool taken;
  };
  const Case cases[] = {
      {false, 20, true}, {false, 200, false}, {false, -1, false},
      {true, 100, true}, {true, 800, false},  {true, -1, false},
  };
  // The node is up once it answered; from then on each case waits until
  // the node took the request of the case before, so that the delay and
  // the ignored request apply to the case's own request.
  ASSERT_TRUE(within(10000, [&] { return t.client->SdoUpload(6, {0x2001, 0}); }));
  int taken = s.node.requests();
  std::uint8_t sub = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.write ? "write" : "upload") << ", answer after " << c.delayMs);
    ASSERT_TRUE(within(10000, [&] { return s.node.requests() == taken; }));
    ++taken;
    s.node.delayMs = std::max(0, c.delayMs);
    s.node.ignoreRequests = c.delayMs < 0 ? 1 : 0;
    // Each case reads its own object: a late answer of the case before,
    // still on its way, names another one and is not taken.
    ++sub;
    const ULONGLONG start = GetTickCount64();
    const bool got = c.write ? t.client->SdoDownload(6, {0x2001, sub}, 0, true) : t.client->SdoUpload(6, {0x2001, sub});
    const ULONGLONG waited = GetTickCount64() - start;
    EXPECT_EQ(got, c.taken);
    if (!c.taken) {
      EXPECT_GE(waited, c.write ? 500u : 100u);
      EXPECT_EQ(t.client->awaitedReplyId.load(), 0u);  // nothing awaited after the time-out
    }
  }
}

// The first try of a request goes unanswered and its answer comes late,
// just ahead of the answer to a later request of the same node: it answers
// another request and is dropped, and the later request takes its own
// answer (taken, the late answer would put an upload's index into the
// bytes of a segment, or a write's acknowledgement in place of a value).
TEST(Client, ALateAnswerToAnEarlierTryIsNotTakenForALaterRequest) {
  OnTruck t;
  ASSERT_TRUE(t.opened);
  Scripted s(t.bus.port());
  struct Case {
    const char* what;
    std::function<void(CDurnak&)> requests;
    std::function<void()> check;
  };
  char bytes[12] = {};
  std::int32_t v = 0;
  const Case cases[] = {
      {"an upload's answer while its segment is awaited",
       [&](CDurnak& c) { ASSERT_TRUE(c.ReadObjectBytes(6, 0x1009, 0, bytes, 6, sizeof bytes)); },
       [&] { EXPECT_EQ(std::string(bytes), "ABCDEF"); }},
      {"a write's answer while the read-back is awaited",
       [&](CDurnak& c) {
         c.WriteParameter(6, 0x2001, 3, 7, true);
         ASSERT_EQ(c.ReadParameter(6, 0x2001, 3, &v), 1);
       },
       [&] { EXPECT_EQ(v, 0x2A); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int n = 0;
    canbus::Frame late;
    s.answer = [&](const canbus::Frame& f, canbus::Frame* r) {
      if (f.data[0] == 0x40 && f.data[2] == 0x10)
        r->data = {0x43, f.data[1], f.data[2], f.data[3], 'A', 'B', 'C', 'D'};
      else if (f.data[0] == 0x40)
        r->data = {0x43, f.data[1], f.data[2], f.data[3], 0x2A, 0, 0, 0};
      else if (f.data[0] == 0x22)
        r->data = {0x60, f.data[1], f.data[2], f.data[3], 0, 0, 0, 0};
      else if (f.data[0] == 0x60)
        r->data = {0x0B, 'E', 'F', 0, 0, 0, 0, 0};  // the last segment, two bytes
      switch (n++) {
        case 0:  // held back
          late = *r;
          r->id = 0;
          break;
        case 2:  // comes now, ahead of this request's answer
          s.node.send(late);
          break;
      }
    };
    c.requests(*t.client);
    c.check();
    EXPECT_EQ(n, 3);
    EXPECT_TRUE(t.hooks.messages.empty());
  }
}

// A node whose answer to the first segment request came too late has moved
// its toggle on and aborts the repeated request: the abort is no text, the
// read fails (and the next read of the object is whole again).
TEST(Client, AnAbortedSegmentIsNoText) {
  OnTruck t;
  ASSERT_TRUE(t.opened);
  Scripted s(t.bus.port());
  int segments = 0;
  s.answer = [&](const canbus::Frame& f, canbus::Frame* r) {
    if (f.data[0] == 0x40) {
      r->data = {0x41, f.data[1], f.data[2], f.data[3], 'A', 'B', 'C', 'D'};
    } else if (f.data[0] == 0x60 && segments++ == 0) {
      r->id = 0;  // too late: the client has given up on it
    } else if (f.data[0] == 0x60 && segments == 2) {
      r->data = {0x80, 0x09, 0x10, 0x00, 0x00, 0x00, 0x03, 0x05};  // toggle bit not alternated
    } else {
      r->data = {0x0B, 'E', 'F', 0, 0, 0, 0, 0};  // the last segment, two bytes
    }
  };
  char bytes[12] = {};
  EXPECT_FALSE(t.client->ReadObjectBytes(6, 0x1009, 0, bytes, 6, sizeof bytes)) << bytes;
  segments = 5;
  ASSERT_TRUE(t.client->ReadObjectBytes(6, 0x1009, 0, bytes, 6, sizeof bytes));
  EXPECT_EQ(std::string(bytes), "ABCDEF");
}

TEST(Client, TheTenthTryWinsAndTheEleventhIsNeverMade) {
  OnTruck t;
  ASSERT_TRUE(t.opened);
  std::int32_t v = 0;
  auto& vm = t.truck.node(4);

  vm.ignoreRequests = 9;
  int before = vm.requests();
  EXPECT_EQ(t.client->ReadParameter(4, 0x2004, 8, &v), 1);
  EXPECT_EQ(v, 4711);
  EXPECT_EQ(vm.requests() - before, 10);
  EXPECT_TRUE(t.hooks.messages.empty());

  vm.ignoreRequests = 9;
  EXPECT_NO_THROW(t.client->WriteParameter(4, 0x2004, 8, 1234));
  EXPECT_EQ(t.truck.ram(4, 0x2004, 8), 1234u);

  vm.ignoreRequests = 10;
  before = vm.requests();
  EXPECT_THROW(t.client->WriteParameter(4, 0x2004, 8, 99), CDurnak::WriteEx);
  EXPECT_EQ(vm.requests() - before, 10);
  ASSERT_EQ(t.hooks.messages.size(), 1u);
  EXPECT_EQ(t.hooks.messages[0], "Unable to write parameters,\nCheck connections or try a truck re-key");
  EXPECT_EQ(t.hooks.styles[0], unsigned(LINK_MB_ICONSTOP));
  EXPECT_EQ(t.truck.ram(4, 0x2004, 8), 1234u);
}

TEST(Client, HeartbeatsProcessDataAndStrayReplies) {
  OnTruck t({.heartbeatMs = 0});
  ASSERT_TRUE(t.opened);
  canbus::Node tester;
  ASSERT_TRUE(tester.connect(t.bus.port()));

  tester.send(frame(0x708, {0x05}));
  tester.send(frame(0x715, {0x7F}));
  ASSERT_TRUE(within(10000, [&] { return t.client->nodes[5].nmtState.load() == 0x7F; }));
  EXPECT_TRUE(within(10000, [&] { return t.client->armrestPresent.load(); }));
  EXPECT_EQ(t.client->nodes[8].nmtState.load(), 5);

  // A reply frame with nothing awaited is neither a reply nor process data.
  tester.send(frame(0x582, {0x43, 1, 2, 3, 4, 5, 6, 7}));
  tester.send(frame(0x389, {9, 8, 7}));
  ASSERT_TRUE(within(10000, [&] { return t.client->pdoFrame(9).msg[0] == 9; }));
  EXPECT_EQ(t.client->replyFrame.id, 0u);
  for (int i = 0; i < 11; ++i) EXPECT_NE(t.client->pdoFrame(i).id, 0x582u);
  // The simulated truck's own process data reach their slots.
  EXPECT_TRUE(within(10000, [&] { return t.client->pdoFrame(0).id == 0x202 && t.client->pdoFrame(5).id == 0x205; }));
}

TEST(Client, StateScanShowsNotDetectedAfterTheHeartbeatsStop) {
  OnTruck t({.tractionKind = "DA2M"});
  ASSERT_TRUE(t.opened);
  ASSERT_TRUE(within(10000, [&] { return t.client->nodes[4].nmtState.load() == 5; }));
  t.truck.setSilent(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last heartbeat is in, on a busy machine too
  EXPECT_TRUE(t.client->UpdateNodeStateText());
  EXPECT_EQ(t.client->nodes[4].stateText, "Operational");
  EXPECT_EQ(t.client->nodes[3].stateText, "Not Detected");  // the slave's text is never scanned
  EXPECT_EQ(t.client->nodes[4].nmtState.load(), 9);
  // The first scan after the last heartbeat changes the text.
  EXPECT_TRUE(t.client->UpdateNodeStateText());
  EXPECT_EQ(t.client->nodes[4].stateText, "Not Detected");
  EXPECT_FALSE(t.client->UpdateNodeStateText());
}

TEST(Client, RequestsThatSendNothing) {
  OnTruck t;
  ASSERT_TRUE(t.opened);
  auto& vm = t.truck.node(4);
  const int before = vm.requests();
  EXPECT_EQ(t.client->ReadMeter(4), 0);
  t.client->SetPerformanceMode(0);
  EXPECT_EQ(vm.requests(), before);
  EXPECT_TRUE(t.hooks.messages.empty());
  EXPECT_EQ(t.client->ReadMeter(2), 12345);
  EXPECT_EQ(t.client->ReadMeter(5), 6789);
}

TEST(Client, ObjectBytesAreBoundedByTheLengthAndTheBuffer) {
  OnTruck t({.truckType = 2});
  ASSERT_TRUE(t.opened);
  auto& vm = t.truck.node(4);
  char buf[12];
  std::memset(buf, 'x', sizeof buf);

  int before = vm.requests();
  ASSERT_TRUE(t.client->ReadObjectBytes(4, 0x1009, 0, buf, 4, sizeof buf));
  EXPECT_EQ(vm.requests() - before, 1);  // no segment
  EXPECT_EQ(std::string(buf), "680C");
  EXPECT_EQ(buf[5], 'x');

  EXPECT_EQ(t.client->ReadHardwareVersion(4), "680C4K");
  EXPECT_EQ(t.client->ReadHardwareVersion(2), "AC3T");
  EXPECT_EQ(t.client->ReadHardwareVersion(9), "");

  // A buffer smaller than the text keeps its terminator inside.
  char small[6];
  std::memset(small, 'x', sizeof small);
  ASSERT_TRUE(t.client->ReadObjectBytes(4, 0x1009, 0, small, 6, sizeof small));
  EXPECT_EQ(std::string(small), "680C4");

  char name[12] = {};
  ASSERT_TRUE(t.client->ReadDeviceName(name, sizeof name));
  EXPECT_EQ(name[5], 1);
  EXPECT_EQ(t.client->ReadStringObject(4), "05.0");
  EXPECT_EQ(t.client->ReadStringObject(12), "0310");
}

TEST(Client, RestartAndStores) {
  OnTruck t;
  ASSERT_TRUE(t.opened);
  t.client->WriteParameter(4, 0x2006, 0x0C, 77);
  t.client->StoreParameters(4);
  EXPECT_EQ(t.truck.stored(4, 0x2006, 0x0C), 77u);
  t.client->WriteParameter(4, 0x2006, 0x0C, 55);
  EXPECT_EQ(t.truck.ram(4, 0x2006, 0x0C), 55u);

  // The restart takes the stored values back, with no answer awaited.
  t.client->RestartNode(4);
  EXPECT_EQ(t.client->nodes[4].nmtState.load() == 9 || t.client->nodes[4].nmtState.load() == 0 ||
                t.client->nodes[4].nmtState.load() == 5,
            true);
  ASSERT_TRUE(within(10000, [&] { return t.truck.restarts(4) == 1; }));
  EXPECT_EQ(t.truck.ram(4, 0x2006, 0x0C), 77u);

  t.client->RestoreParameters(4);
  EXPECT_EQ(t.truck.ram(4, 0x2006, 0x0C), 20u);  // the factory value
  EXPECT_TRUE(t.hooks.messages.empty());
}

// The client's requests are made by their functions in truck/SdoRequests.h:
// nobody posts a frame packed by hand, and a write names its value.
template <class C>
concept PostsAFrame = requires(C& c, const KVX_CAN_MSG& f) {
  c.PostRequest(f, 0x584u);
};
template <class C>
concept HoldsARequestFrame = requires(C& c) {
  c.requestFrame;
};
template <class C>
concept WritesWithoutValue = requires(C& c) {
  c.SdoDownload(4, std::uint16_t(0x2006), std::uint8_t(3), true);
};
static_assert(!PostsAFrame<CDurnak> && !HoldsARequestFrame<CDurnak> && !WritesWithoutValue<CDurnak>);

// The bytes each request kind puts on the wire: a write's four value bytes
// with no size indicated; an upload's reserved value bytes zero, not those of
// the write before it; a segment request naming its object, the rest zero.
TEST(Client, RequestsOnTheWire) {
  OnTruck t;
  ASSERT_TRUE(t.opened);
  Scripted s(t.bus.port());
  using Bytes = std::array<std::uint8_t, 8>;
  std::mutex lock;
  std::vector<Bytes> sent;
  s.answer = [&](const canbus::Frame& f, canbus::Frame* r) {
    if (f.data[0] == 0x60) r->data = {0x0B, 'E', 'F', 0, 0, 0, 0, 0};  // the last segment, two bytes
    std::lock_guard<std::mutex> g(lock);
    sent.push_back(f.data);
  };
  struct Case {
    const char* what;
    std::function<void(CDurnak&)> requests;
    std::vector<Bytes> frames;
  };
  const Case cases[] = {
      {"a write, then a read",
       [](CDurnak& c) {
         c.WriteParameter(6, 0x2001, 3, 0x123456, true);
         std::int32_t v = 0;
         EXPECT_EQ(c.ReadParameter(6, 0x2001, 3, &v), 1);
       },
       {{0x22, 0x01, 0x20, 0x03, 0x56, 0x34, 0x12, 0x00}, {0x40, 0x01, 0x20, 0x03, 0, 0, 0, 0}}},
      {"a restart, then a text of six bytes",
       [](CDurnak& c) {
         c.RestartNode(6);
         char text[12] = {};
         EXPECT_TRUE(c.ReadObjectBytes(6, 0x1009, 0, text, 6, sizeof text));
       },
       {{0x22, 0x05, 0x20, 0x02, 0x72, 0x73, 0x72, 0x74},
        {0x40, 0x09, 0x10, 0x00, 0, 0, 0, 0},
        {0x60, 0x09, 0x10, 0x00, 0, 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> g(lock);
      sent.clear();
    }
    c.requests(*t.client);
    ASSERT_TRUE(within(10000, [&] {
      std::lock_guard<std::mutex> g(lock);
      return sent.size() >= c.frames.size();
    }));
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(sent, c.frames);
  }
  EXPECT_TRUE(t.hooks.messages.empty());
}

TEST(Client, DownloadWithoutWaitSucceedsWhenSent) {
  OnTruck t;
  ASSERT_TRUE(t.opened);
  t.truck.setSilent(true);
  EXPECT_TRUE(t.client->SdoDownload(4, {0x2006, 3}, 0, false));
  EXPECT_FALSE(t.client->SdoDownload(4, {0x2006, 3}, 0, true));
  EXPECT_FALSE(t.client->SdoUpload(4, {0x2006, 3}));
}

TEST(Client, PerformanceModeSwitchAndItsBound) {
  OnTruck t;
  ASSERT_TRUE(t.opened);
  t.client->SetPerformanceMode(kModeH);
  EXPECT_EQ(t.truck.mode(), 4);
  EXPECT_TRUE(t.hooks.messages.empty());

  // A truck that takes the write and keeps its mode.
  t.truck.stuckMode = true;
  t.truck.clearWrites();
  EXPECT_THROW(t.client->SetPerformanceMode(kModeP), CDurnak::WriteEx);
  EXPECT_EQ(t.truck.writes(4).size(), 10u);
  ASSERT_EQ(t.hooks.messages.size(), 1u);
  EXPECT_EQ(t.hooks.messages[0], "Unable to set performance mode, try a truck re-key");
}

// The wait after the mode's write ends as soon as its read-back shows the
// mode; a vehicle manager that shows it only after the time a switch takes
// has the mode written again. The pauses: the read-backs' steps of 20 ms,
// then the 500 ms after every switch.
TEST(Client, PerformanceModeWaitEndsWhenTheReadBackShowsIt) {
  struct Case {
    int lagReads;  // the reads of the mode that still show the one before
    std::size_t writes;
    unsigned long slept;
  };
  const Case cases[] = {{0, 1, 500}, {3, 1, 3 * 20 + 500}, {11, 2, 10 * 20 + 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lagReads);
    OnTruck t;
    ASSERT_TRUE(t.opened);
    t.truck.modeLagReads = c.lagReads;
    t.truck.clearWrites();
    t.hooks.slept = 0;
    t.client->SetPerformanceMode(kModeH);
    EXPECT_EQ(t.truck.mode(), 4);
    std::size_t writes = 0;
    for (const auto& w : t.truck.writes(4)) writes += w.index == 0x2004 && w.sub == 7;
    EXPECT_EQ(writes, c.writes);
    EXPECT_EQ(t.hooks.slept, c.slept);
    EXPECT_TRUE(t.hooks.messages.empty());
  }
}

TEST(Client, WithoutChannelEverythingFailsAtOnce) {
  brandtest::Hooks hooks;
  CDurnak c;
  ASSERT_LT(g_canHandle, 0);
  std::int32_t v = 0;
  EXPECT_FALSE(c.SdoUpload(4, {0x1000, 0}));
  EXPECT_FALSE(c.SendNmt(4, 0x81));
  EXPECT_EQ(c.ReadParameter(4, 0x1000, 0, &v), 0);
  EXPECT_THROW(c.WriteParameter(4, 0x1000, 0, 1), CDurnak::WriteEx);
  EXPECT_EQ(c.ReadStringObject(4), "");
  EXPECT_EQ(hooks.messages.size(), 2u);
}

TEST(Client, WaitsForOperationalNodes) {
  OnTruck t;
  ASSERT_TRUE(t.opened);
  EXPECT_TRUE(t.client->WaitTruckOperational());
  EXPECT_TRUE(t.client->WaitDeviceOperational(5));
  EXPECT_EQ(t.hooks.progress.captions, (std::vector<std::string>{"Waiting...", "Testing..."}));

  // A node that never answers: Cancel at the question ends the wait.
  t.truck.setSilent(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last heartbeat is in
  t.client->nodes[5].nmtState = 9;
  t.hooks.answers = {LINK_IDCANCEL};
  EXPECT_FALSE(t.client->WaitDeviceOperational(5));
  EXPECT_EQ(t.hooks.messages, (std::vector<std::string>{"Device not yet operational"}));
  EXPECT_EQ(t.hooks.styles[0], unsigned(DURNAK_MB_RETRYCANCEL));
  t.hooks.messages.clear();
  t.hooks.answers = {LINK_IDCANCEL};
  EXPECT_FALSE(t.client->WaitTruckOperational());
  EXPECT_EQ(t.hooks.messages.size(), 1u);
}

// The receiver under traffic from many senders while the dialog thread
// makes requests; run under ThreadSanitizer with the other stress tests.
TEST(Stress, ReceiverUnderTraffic) {
  OnTruck t({.armrest = true, .heartbeatMs = 5});
  ASSERT_TRUE(t.opened);
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    canbus::Node n;
    if (!n.connect(t.bus.port())) return;
    std::uint8_t i = 0;
    while (!stop) {
      n.send(frame(0x282, {i, i, i}));
      n.send(frame(0x585, {0x43, 0, 0x10, 0, i}));  // a reply nobody awaits
      n.send(frame(0x70C, {0x05}));
      ++i;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  int ok = 0;
  for (int i = 0; i < 200; ++i) {
    std::int32_t v = 0;
    if (t.client->ReadParameter(4, 0x2004, 8, &v) == 1 && v == 4711) ++ok;
    t.client->UpdateNodeStateText();
    (void)t.client->pdoFrame(2);
  }
  stop = true;
  flood.join();
  EXPECT_GE(ok, 190);
}

// Every binding of the brand tables, walked through the client's write: what
// its field cannot hold (not finite, a fraction, one past either end, 65536
// beyond the field) is refused with one message naming the field, before
// anything is sent; the truck's nodes see no write at all. An object that
// several rows hold (a learned value shown in two lists) takes what one of
// them takes.
TEST(Client, EveryBindingRefusesWhatItsFieldCannotHoldAndSendsNothing) {
  OnTruck t;
  ASSERT_TRUE(t.opened);
  t.truck.clearWrites();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<truck::Binding> brand;
  for (const truck::Binding& b : truck::allBindings(t.client->tables))
    if (b.target == truck::Target::kBrandObject) brand.push_back(b);
  ASSERT_GT(brand.size(), 100u);
  const auto sameObject = [&](const truck::Binding& b) {
    std::vector<const truck::Binding*> rows;
    for (const truck::Binding& o : brand)
      if (o.node == b.node && o.index == b.index && o.subIndex == b.subIndex) rows.push_back(&o);
    return rows;
  };
  for (const truck::Binding& b : brand) {
    const auto rows = sameObject(b);
    const double lo = std::max(b.min, truck::wordMin(b.word)), hi = std::min(b.max, truck::wordMax(b.word));
    for (double v : {std::nan(""), inf, -inf, lo - 1, hi + 1, lo + 0.5, 65536.0}) {
      const bool held = std::any_of(rows.begin(), rows.end(), [v](const truck::Binding* o) {
        return v == std::trunc(v) && v >= std::max(o->min, truck::wordMin(o->word)) &&
               v <= std::min(o->max, truck::wordMax(o->word));
      });
      if (held) continue;
      SCOPED_TRACE(b.field + " " + std::to_string(v));
      t.hooks.messages.clear();
      EXPECT_THROW(t.client->WriteParameter(b.node, b.index, b.subIndex, v), CDurnak::WriteEx);
      ASSERT_EQ(t.hooks.messages.size(), 1u);
      EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const truck::Binding* o) {
        return t.hooks.messages[0].rfind(o->field + ": ", 0) == 0;
      })) << t.hooks.messages[0];
    }
  }
  for (std::uint8_t n : {2, 3, 4, 5, 8, 9, 12}) EXPECT_TRUE(t.truck.writes(n).empty()) << int(n);
}

// The value of an object that no row holds whole (a signature, a composed
// word) is held to its 32 bits: NaN, a fraction and 2^32 are refused.
TEST(Client, AnObjectOfNoRowTakesItsThirtyTwoBitsAndNothingElse) {
  OnTruck t;
  ASSERT_TRUE(t.opened);
  t.truck.clearWrites();
  for (double v : {std::nan(""), 0.5, 4294967296.0, -2147483649.0}) {
    t.hooks.messages.clear();
    EXPECT_THROW(t.client->WriteParameter(4, 0x1010, 1, v), CDurnak::WriteEx) << v;
    ASSERT_EQ(t.hooks.messages.size(), 1u);
    EXPECT_EQ(t.hooks.messages[0].rfind("Object 1010.01 of node 4: ", 0), 0u) << t.hooks.messages[0];
  }
  EXPECT_TRUE(t.truck.writes(4).empty());
  EXPECT_NO_THROW(t.client->StoreParameters(4));
  EXPECT_EQ(t.truck.stores(4), 1);
}
