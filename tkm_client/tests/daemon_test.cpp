// tkm::Client against the simulated daemon: framing, every operation, reply
// rules, injected faults and the watchdog, the version window, and clients in
// parallel.
#include <gtest/gtest.h>

#include <limits>

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "tkmd/daemon.h"
#include "testing.h"
#include "tkm/byte_order.h"
#include "tkm/client.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The fixture's period for ordinary exchanges. Some tests also use it as an upper time limit, to
// show that a call ended well before this watchdog could have fired.
constexpr auto kNormalWatchdog = 3000ms;
// For exchanges that are meant to stall. Late answers are delayed by twice this value, 400 ms, so
// they arrive after the watchdog has ended the exchange.
constexpr auto kShortWatchdog = 200ms;

// Copies the characters without a terminator; zero bytes inside the string are kept. The overloads
// below share the name but return the expected exception text for an error.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Each braced list in a call becomes one Bytes value, so {0, 0, 0, 8} stands for four literal
// bytes, a big-endian 8, and frames can be written field by field.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Builds the expected text through client_exception itself, so it carries the category prefix. Two
// errors with the same number but different categories therefore do not match.
std::string Text(const std::error_code& ec) { return tkm::client_exception(ec).what(); }
std::string Text(tkm::client_error e) { return Text(tkm::make_error_code(e)); }
std::string Text(tkm::daemon_error e) { return Text(tkm::make_error_code(e)); }

// Runs fn and returns the what() text of a client_exception. Other exception types pass through
// and fail the test, so a std::system_error is not mistaken for a client_exception.
template <class Fn>
std::string ClientExceptionText(Fn&& fn) {
  try {
    fn();
  } catch (const tkm::client_exception& e) {
    return e.what();
  }
  // Returned when fn ends normally. The parentheses and the lack of a category prefix keep it
  // distinct from the texts of real codes.
  return "(no client_exception)";
}

// Counterpart for errors that leave as std::system_error. A client_exception is recorded as a test
// failure, and then, as when nothing is thrown, the result is a default code of value 0, which
// does not match the errors expected by the callers.
template <class Fn>
std::error_code SystemErrorCode(Fn&& fn) {
  try {
    fn();
  } catch (const tkm::client_exception& e) {
    ADD_FAILURE() << "client_exception: " << e.what();
  } catch (const std::system_error& e) {
    return e.code();
  }
  return {};
}

// GoogleTest creates a new fixture object for each test, so faults, arrays and configuration set
// on the daemon do not leak into the next one. The watchdog period is shared by the whole process,
// which is why it is set and restored around each test.
class DaemonTest : public ::testing::Test {
 protected:
  void SetUp() override { tkm::ClientTesting::SetWatchdogPeriod(kNormalWatchdog); }
  void TearDown() override { tkm::ClientTesting::SetWatchdogPeriod(10000ms); }

  // The constructor already performs an exchange: it reads the version array with command 2. A
  // fault set on that command before this call therefore hits the construction.
  std::unique_ptr<tkm::Client> Connect() { return std::make_unique<tkm::Client>("127.0.0.1", daemon.port()); }
  // Needs at least one recorded request, since back() on an empty list is undefined; a connected
  // client has already left its version request there.
  Bytes LastRequest() { return daemon.Requests().back(); }
  void Fault(std::uint32_t command, tkmd::Fault f) { daemon.SetFault(command, f); }

  // The clients are locals of the test bodies, so they are destroyed before this member.
  tkmd::Daemon daemon;
};

// ------------------------------------------------------------ framing

TEST_F(DaemonTest, RequestFramesAreByteExact) {
  auto client = Connect();
  // Spelled out byte by byte rather than built with Cat, so it does not depend on the helpers: 12
  // header bytes, the 4-byte array ID 69 (0x45) and the 6-byte footer make 22.
  const Bytes get_version = {0x73, 0x74, 0x61, 0x72, 0,    0,    0,    2,    0,    0,    0,
                             4,    0,    0,    0,    0x45, 0x73, 0x74, 0x6F, 0x70, 0x0D, 0x0A};
  EXPECT_EQ(daemon.Requests().at(0), get_version);

  // A default or zero code converts to false, so EXPECT_FALSE on the result means success here and
  // in the tests below.
  EXPECT_FALSE(client->NOOP());
  EXPECT_EQ(LastRequest(), Cat({Text("star"), {0, 0, 0, 0}, {0, 0, 0, 0}, Text("stop\r\n")}));

  client->SetConfig("ab");
  EXPECT_EQ(LastRequest(), Cat({Text("star"), {0, 0, 0, 8}, {0, 0, 0, 2}, Text("ab"), Text("stop\r\n")}));

  // Six floats make the announced 24 bytes. In big-endian IEEE form 1.0 is 3F 80 00 00, -2.0 is C0
  // 00 00 00 and 0.5 is 3F 00 00 00.
  client->SaveExtrinsics({1.0f, -2.0f, 0, 0, 0, 0.5f});
  EXPECT_EQ(LastRequest(), Cat({Text("star"),
                                {0, 0, 0, 11},
                                {0, 0, 0, 24},
                                {0x3F, 0x80, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3F, 0, 0, 0},
                                Text("stop\r\n")}));

  // The fields are packed without padding: 2 bytes for 0x0102, 4 for the float and 1 for 0xAB give
  // length 7, where a struct copied from memory could be larger.
  client->GetPallet({0x0102, 1.0f, 0xAB});
  EXPECT_EQ(LastRequest(),
            Cat({Text("star"), {0, 0, 0, 1}, {0, 0, 0, 7}, {0x01, 0x02, 0x3F, 0x80, 0, 0, 0xAB}, Text("stop\r\n")}));
}

// The simulator's own reply bytes, read with a bare socket.
TEST_F(DaemonTest, SimulatorRepliesAreByteExact) {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), daemon.port()});
  // Blocks until exactly reply_size bytes have arrived, and no client watchdog guards this socket.
  // The size must thus match the reply: 22 for a header of 16 and a footer of 6, more when there
  // is a payload.
  auto exchange = [&](const Bytes& request, std::size_t reply_size) {
    asio::write(s, asio::buffer(request));
    Bytes reply(reply_size);
    asio::read(s, asio::buffer(reply));
    return reply;
  };
  const Bytes get_version = Cat({Text("star"), {0, 0, 0, 2}, {0, 0, 0, 4}, {0, 0, 0, 69}, Text("stop\r\n")});
  // The rest length 0x22 is 34: a 16-byte array header, three 4-byte version numbers and the
  // 6-byte footer. With the 16-byte reply header that makes the 50 bytes read.
  EXPECT_EQ(exchange(get_version, 50), Cat({Text("star"),
                                            {0, 0, 0, 2},
                                            {0, 0, 0, 0},
                                            {0, 0, 0, 0x22},                                   //
                                            {0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 4},  //
                                            {0, 0, 0, 2, 0, 0, 0, 10, 0, 0, 0, 0},
                                            Text("stop\r\n")}));
  // Command 6 is not one the daemon serves: -1018, empty payload.
  EXPECT_EQ(exchange(Cat({Text("star"), {0, 0, 0, 6}, {0, 0, 0, 0}, Text("stop\r\n")}), 22),
            Cat({Text("star"), {0, 0, 0, 6}, {0xFF, 0xFF, 0xFC, 0x06}, {0, 0, 0, 6}, Text("stop\r\n")}));
  // A bad footer: -1017.
  EXPECT_EQ(exchange(Cat({Text("star"), {0, 0, 0, 0}, {0, 0, 0, 0}, Text("stop\n\n")}), 22),
            Cat({Text("star"), {0, 0, 0, 0}, {0xFF, 0xFF, 0xFC, 0x07}, {0, 0, 0, 6}, Text("stop\r\n")}));
  // A bad start mark: -1016, and the daemon ends the connection.
  EXPECT_EQ(exchange(Cat({Text("STAR"), {0, 0, 0, 0}, {0, 0, 0, 0}}), 22),
            Cat({Text("star"), {0, 0, 0, 0}, {0xFF, 0xFF, 0xFC, 0x08}, {0, 0, 0, 6}, Text("stop\r\n")}));
  // One further read has to end in eof, which shows that the daemon closed its side after the
  // reply. The overload with ec reports this without throwing.
  std::uint8_t more = 0;
  std::error_code ec;
  asio::read(s, asio::buffer(&more, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
}

TEST_F(DaemonTest, ReplyPiecesParseLikeOneDelivery) {
  auto client = Connect();
  // The values of an undisturbed reply serve as the reference for the split ones.
  const auto whole = std::get<1>(client->GetPallet({})).values;
  struct Case {
    const char* name;
    // Sizes of the pieces the reply is cut into. The whole reply has 16 + 56 + 6 = 78 bytes, so 72
    // cuts just before the footer and 78 ones send each byte alone.
    std::vector<std::size_t> chunks;
  } cases[] = {
      {"header 3 + 13, payload in pieces", {3, 13, 5, 1, 20}},
      {"header 15 + 1", {15, 1}},
      {"header whole, footer apart", {72}},
      {"every byte", std::vector<std::size_t>(78, 1)},
  };
  for (const auto& c : cases) {
    tkmd::Fault f;
    f.chunks = c.chunks;
    // The pause makes it likely that the client gets the pieces in separate reads; without it TCP
    // could merge them and the resume path would go untested.
    f.chunk_gap = 2ms;
    Fault(1, f);
    const auto [code, response] = client->GetPallet({});
    EXPECT_FALSE(code) << c.name;
    EXPECT_EQ(response.values, whole) << c.name;
  }
}

TEST_F(DaemonTest, HandWrittenReplyDecodes) {
  auto client = Connect();
  Bytes payload;
  // Produces -1, 0, 1 and so on up to 12, so each value tells its own position: position i holds i
  // - 1.
  for (int i = 0; i < 14; ++i) {
    std::uint8_t b[4];
    tkm::htonbuff<float>(static_cast<float>(i) - 1.0f, b);
    payload.insert(payload.end(), b, b + 4);
  }
  // Checks the helper against known bytes before its output is used: the third float is 1.0, at
  // offset 8. An error in the byte order shared by helper and client would otherwise cancel out.
  EXPECT_EQ(Bytes(payload.begin() + 8, payload.begin() + 12), (Bytes{0x3F, 0x80, 0, 0}));
  tkmd::Fault f;
  // The status bytes FF FF FC 0B are -1013 in two's complement, and the length 62 is 56 payload
  // bytes plus the footer.
  f.raw = Cat({Text("star"), {0, 0, 0, 1}, {0xFF, 0xFF, 0xFC, 0x0B}, {0, 0, 0, 62}, payload, Text("stop\r\n")});
  Fault(1, f);
  const auto [code, r] = client->GetPallet({});
  // A daemon error does not discard the pose: the code is returned together with the decoded
  // values.
  EXPECT_EQ(code, tkm::daemon_error::yaw_out_of_tolerance);
  // Since position i holds i - 1, x, y and z are read from positions 2, 3 and 4, roll from 11 and
  // yaw from 13.
  EXPECT_EQ(r.x(), 1.0f);
  EXPECT_EQ(r.y(), 2.0f);
  EXPECT_EQ(r.z(), 3.0f);
  EXPECT_EQ(r.roll(), 10.0f);
  EXPECT_EQ(r.yaw(), 12.0f);
}

// ------------------------------------------------------------ version window

TEST_F(DaemonTest, VersionWindow) {
  // The cases sit on both edges of the window, computed as major * 10000 + minor * 100 + patch.
  // 2.4.3 gives 20403 and passes, 2.4.2 gives 20402 and fails; 2.10.99 gives 21099 and passes,
  // 2.11.0 gives 21100 and fails.
  struct Case {
    int major, minor, patch;
    bool accepted;
  } cases[] = {
      {2, 4, 3, true},   {2, 10, 99, true}, {2, 10, 0, true}, {2, 4, 2, false},
      {2, 11, 0, false}, {3, 0, 0, false},  {2, 3, 9, false}, {-1, 0, 0, false},
  };
  for (const auto& c : cases) {
    daemon.SetVersion(c.major, c.minor, c.patch);
    // The capture has to start before the connect, because a refusal prints its line during
    // construction. Each start needs its matching GetCapturedStdout before the next round.
    testing::internal::CaptureStdout();
    const std::string error = ClientExceptionText([&] { Connect(); });
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string version = std::to_string(c.major) + "." + std::to_string(c.minor) + "." + std::to_string(c.patch);
    if (c.accepted) {
      EXPECT_EQ(error, "(no client_exception)") << version;
      EXPECT_EQ(out, "") << version;
    } else {
      EXPECT_EQ(error, Text(tkm::client_error::incompatible_daemon)) << version;
      EXPECT_EQ(out, "GetArray call failed: is the TKM-daemon running?\n") << version;
    }
  }
}

// A daemon that answers without a version of the window is incompatible; an
// exchange that fails is reported as what it is (a frozen daemon is a
// time-out, not an incompatible version).
TEST_F(DaemonTest, UnreadableVersionIsRefused) {
  // Turns a function that fills in a fault into an arrange step for the version read, command 2.
  // The setter is captured by copy because the parameter is gone by the time the step runs.
  auto fault = [&](auto set) {
    return [&, set] {
      tkmd::Fault f;
      set(f);
      Fault(2, f);
    };
  };
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  } cases[] = {
      {"two elements",
       [&] {
         // A well-formed array reply with just two numbers, 2 and 10: 8 bytes where a version
         // needs three elements.
         daemon.SetArray(69, {2, 1, 1, 4}, {0, 0, 0, 2, 0, 0, 0, 10});
       },
       Text(tkm::client_error::incompatible_daemon)},
      {"reply with command 0", fault([](tkmd::Fault& f) { f.command = 0; }),
       Text(tkm::client_error::incompatible_daemon)},
      {"daemon refuses the array", [&] { daemon.RemoveArray(69); }, Text(tkm::client_error::incompatible_daemon)},
      {"no answer", fault([](tkmd::Fault& f) { f.silence = true; }), Text(asio::error::operation_aborted)},
      {"answer after the watchdog", fault([](tkmd::Fault& f) { f.delay = 2 * kShortWatchdog; }),
       Text(asio::error::operation_aborted)},
      {"connection closed", fault([](tkmd::Fault& f) { f.close_after = 0; }), Text(asio::error::eof)},
      {"start mark", fault([](tkmd::Fault& f) { f.bad_start = true; }), Text(tkm::client_error::malformed_header)},
      {"footer", fault([](tkmd::Fault& f) { f.bad_end = true; }), Text(tkm::client_error::malformed_footer)},
  };
  for (const auto& c : cases) {
    // The arrange steps replace or remove array 69 and set faults, so each round first clears the
    // faults and sets an acceptable version; only then does its own step run.
    daemon.ClearFaults();
    daemon.SetVersion(2, 10, 0);
    tkm::ClientTesting::SetWatchdogPeriod(kShortWatchdog);
    c.arrange();
    testing::internal::CaptureStdout();
    const auto start = Clock::now();
    EXPECT_EQ(ClientExceptionText([&] { Connect(); }), c.error) << c.name;
    // The silent and the late case must end through the 200 ms period; this limit would catch a
    // connect that used the 3 s one.
    EXPECT_LT(Clock::now() - start, kNormalWatchdog) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "GetArray call failed: is the TKM-daemon running?\n") << c.name;
  }
}

TEST_F(DaemonTest, VersionReplyWithWrongCommandLeavesAsSystemError) {
  tkmd::Fault f;
  // Command 0 in the reply counts as an incompatible daemon, as the table above shows, but a
  // foreign command number leaves the constructor as a system_error with its own code.
  f.command = 7;
  Fault(2, f);
  EXPECT_EQ(SystemErrorCode([&] { Connect(); }), tkm::client_error::invalid_cmd_id);
}

// ------------------------------------------------------------ operations

TEST_F(DaemonTest, TypedRequests) {
  auto client = Connect();
  std::array<float, 14> pallet;
  // Runs from -3.5 to 9.5 in steps of 1. The values are distinct, so a swapped position shows, and
  // exactly representable as float, so they can be compared with ==.
  for (std::size_t i = 0; i < pallet.size(); ++i) pallet[i] = -3.5f + static_cast<float>(i);
  daemon.SetPallet(pallet);
  {
    const auto [code, r] = client->GetPallet({2, 1.5f, 1});
    EXPECT_FALSE(code);
    EXPECT_EQ(r.values, pallet);
    // The simulator refuses pallet type 11; the refusal comes back as the code in the tuple, not
    // as an exception.
    EXPECT_EQ(std::get<0>(client->GetPallet({11, 0, 0})), tkm::daemon_error::unsupported_pallet_type);
  }
  {
    const auto [code, r] = client->GetPPD({3, 0.5f, 2.0f, 4, 5});
    EXPECT_FALSE(code);
    // The simulator answers with a ramp made from the second and third request fields: 0.5 for i =
    // 0 and 42.5 for i = 21.
    for (int i = 0; i < 22; ++i) EXPECT_EQ(r.values[i], 0.5f + 2.0f * i);
    // The digits 3, 4 and 5 are the remaining request fields, so one lost or misplaced on the wire
    // changes the number.
    EXPECT_EQ(r.result, 345);
  }
  {
    tkm::GetRackRequest req{1, 2, 3, {10, 20, 30, 40, 50}, 9};
    const auto [code, r] = client->GetRack(req);
    EXPECT_FALSE(code);
    // Entry i is the request's value i modulo 5, plus i: 50 + 4 = 54 for i = 4, then 10 + 5 = 15
    // for i = 5.
    EXPECT_EQ(r.values, (std::array<float, 7>{10, 21, 32, 43, 54, 15, 26}));
    EXPECT_EQ(r.flag, 9);
    // Minus the sum of the first three fields, 1 + 2 + 3, which also exercises a negative result.
    EXPECT_EQ(r.result, -6);
  }
  {
    const tkm::VolCheckRequest req{{1, 2, 3, 4, 5, 6}, 7};
    const auto [code, r] = client->VolCheck(req);
    EXPECT_FALSE(code);
    // The sum of the six request floats, 1 to 6. The result in the next check is the request's
    // last field.
    EXPECT_EQ(r.value, 21.0f);
    EXPECT_EQ(r.result, 7);
    daemon.SetObstacle(true);
    const auto [obstacle, r2] = client->VolCheck(req);
    EXPECT_EQ(obstacle, tkm::daemon_error::obstacle_in_drop_volume);
    // The measured value has to survive the obstacle status as well, so a caller can use it
    // together with the code.
    EXPECT_EQ(r2.value, 21.0f);
  }
  {
    tkm::DLCERequest req{3, {1, 2, 3, 4, 5, 6, 7, 8}, -5};
    const auto [code, r] = client->GetDLCE(req);
    EXPECT_FALSE(code);
    // The first eight entries are the request's floats doubled; the last two are its first and
    // last fields.
    EXPECT_EQ(r.values, (std::array<float, 10>{2, 4, 6, 8, 10, 12, 14, 16, 3, -5}));
    EXPECT_EQ(r.result, -4);
  }
}

TEST_F(DaemonTest, ExtrinsicsAndCalibration) {
  auto client = Connect();
  // Without stored extrinsics the read succeeds and yields no elements; it is not an error.
  EXPECT_TRUE(client->GetArray(tkm::kStoredExtrinsicsArray).data.empty());

  client->SaveExtrinsics({0.1f, 0.2f, 0.3f, 1.0f, 2.0f, 3.0f});
  const auto stored = client->GetArray(tkm::kStoredExtrinsicsArray);
  EXPECT_EQ(stored.header, (std::array<std::uint32_t, 4>{6, 1, 1, 5}));
  EXPECT_EQ(stored.data, (std::vector<float>{0.1f, 0.2f, 0.3f, 1.0f, 2.0f, 3.0f}));

  const auto [code, pose] = client->ComputeAndSaveExtrinsics({0.5f, 1, 2, 3, 4, 5, 6});
  EXPECT_FALSE(code);
  // The first request field is added to z: 0.5 + 3 = 3.5. The other five values come back as they
  // were sent.
  EXPECT_EQ(std::make_tuple(pose.x, pose.y, pose.z, pose.roll, pose.pitch, pose.yaw),
            std::make_tuple(1.0f, 2.0f, 3.5f, 4.0f, 5.0f, 6.0f));
  // Looks at the daemon's own state, since a correct reply alone would not show that the pose was
  // stored.
  EXPECT_EQ(daemon.StoredExtrinsics(), (std::array<float, 6>{1, 2, 3.5f, 4, 5, 6}));

  client->ClearExtrinsics();
  EXPECT_FALSE(daemon.StoredExtrinsics());

  EXPECT_EQ(client->CalibCheck().values, (std::array<float, 6>{0.01f, -0.02f, 0.03f, 0.1f, -0.2f, 0.3f}));
  client->SaveReferenceForks();
  EXPECT_TRUE(daemon.ReferenceForksSaved());
}

TEST_F(DaemonTest, ConfigurationLogAndStatistics) {
  auto client = Connect();
  EXPECT_EQ(client->GetConfig(), tkmd::Daemon::DefaultConfig());
  client->SetConfig("height_max: 2.5\n");
  EXPECT_EQ(client->GetConfig(), "height_max: 2.5\n");
  client->SaveConfig();
  // The saved text is checked on the daemon before the reset, because the reset changes the active
  // configuration.
  EXPECT_EQ(daemon.SavedConfig(), "height_max: 2.5\n");
  client->ResetConfig();
  EXPECT_EQ(daemon.Config(), tkmd::Daemon::DefaultConfig());

  // The explicit length 10 keeps the zero byte and what follows; built from the bare literal, the
  // string would end after "log". The log must arrive as raw bytes.
  daemon.SetLog(std::string("log\0bytes\xff", 10));
  EXPECT_EQ(*client->GetLog(), Bytes({'l', 'o', 'g', 0, 'b', 'y', 't', 'e', 's', 0xFF}));
  client->ClearLog();
  client->LogLatestFrame();
  EXPECT_EQ(*client->GetLog(), Text("latest frame logged\n"));

  client->ClearStats();
  client->NOOP();
  // The clearing request itself is not counted, while the statistics request counts itself: one
  // NOOP and one GetStats give 2.
  EXPECT_EQ(client->GetStats(), "requests: 2\ncommand 0: 1\ncommand 18: 1\n");
}

// An empty configuration and an empty log are answers: the simulator's reply
// is the header and footer with a rest length of 6 (the golden bytes), and the
// client reads it, from the simulator and from the golden bytes sent as they
// are, as an empty text and an empty list.
TEST_F(DaemonTest, EmptyConfigurationAndLogAreAnswers) {
  // A complete reply without payload: 16 header bytes and the footer, 22 bytes in all.
  const auto golden = [](std::uint8_t command) {
    return Cat({Text("star"), {0, 0, 0, command}, {0, 0, 0, 0}, {0, 0, 0, 6}, Text("stop\r\n")});
  };
  {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), daemon.port()});
    // The length field is filled through a single byte, so this helper suits payloads of up to 255
    // bytes.
    auto exchange = [&](std::uint8_t command, const Bytes& payload, std::size_t reply_size) {
      asio::write(s, asio::buffer(Cat({Text("star"),
                                       {0, 0, 0, command},
                                       {0, 0, 0, static_cast<std::uint8_t>(payload.size())},
                                       payload,
                                       Text("stop\r\n")})));
      Bytes reply(reply_size);
      asio::read(s, asio::buffer(reply));
      return reply;
    };
    EXPECT_EQ(exchange(2, {0, 0, 0, 69}, 50).size(), 50u);  // the version array, as a client asks first
    EXPECT_EQ(exchange(8, {}, 22), golden(8));              // SetConfig("")
    EXPECT_EQ(exchange(7, {}, 22), golden(7));              // GetConfig: empty
    EXPECT_EQ(exchange(17, {}, 22), golden(17));            // ClearLog
    EXPECT_EQ(exchange(16, {}, 22), golden(16));            // GetLog: empty
  }
  auto client = Connect();
  client->SetConfig("");
  EXPECT_EQ(daemon.Config(), "");
  EXPECT_EQ(client->GetConfig(), "");
  daemon.SetLog("a line\n");
  client->ClearLog();
  const auto log = client->GetLog();
  // Stops the test if the pointer is null, since the next line dereferences it.
  ASSERT_NE(log, nullptr);
  EXPECT_TRUE(log->empty());
  // The same bytes written by hand, not by the simulator's framing.
  for (std::uint8_t command : {7, 16}) {
    tkmd::Fault f;
    f.raw = golden(command);
    // The handwritten reply is used for one exchange; the requests after it get the daemon's
    // ordinary answers again.
    f.once = true;
    Fault(command, f);
  }
  EXPECT_EQ(client->GetConfig(), "");
  EXPECT_TRUE(client->GetLog()->empty());
  // An empty statistics text reads the same way.
  tkmd::Fault f;
  f.raw = golden(18);
  f.once = true;
  Fault(18, f);
  EXPECT_EQ(client->GetStats(), "");
}

TEST_F(DaemonTest, DiagnosticsBufferHoldsFourArrays) {
  auto client = Connect();
  const Bytes b = *client->GetDiagnostics();
  // Records for arrays 0 (6 floats), 35 (4 x u16), 69 (3 x i32), 70 (6 floats), then the trailer.
  const std::size_t sizes[] = {40 + 24, 40 + 8, 40 + 12, 40 + 24};
  const std::uint32_t ids[] = {0, 35, 69, 70};
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    // Guards the reads below against a short buffer; ASSERT ends the test here instead of indexing
    // past the end.
    ASSERT_LT(at + 40, b.size());
    EXPECT_EQ(tkm::ntohval<std::uint32_t>(&b[at]), 2u);
    // The 64-bit size at offset 4 covers the 40 leading bytes as well, so adding it to at leads
    // straight to the next record.
    EXPECT_EQ(tkm::ntohval<std::uint64_t>(&b[at + 4]), sizes[i]);
    EXPECT_EQ(tkm::ntohval<std::uint32_t>(&b[at + 12]), ids[i]);
    at += sizes[i];
  }
  // With four records of 228 bytes in total and the 34-byte trailer, the buffer has exactly 262
  // bytes. The check must come before the trailer is read.
  ASSERT_EQ(b.size(), at + 34);
  // Start of the data of the third record: 64 + 48 bytes of records before it and its own 40
  // leading bytes give offset 152.
  const std::size_t version_data = sizes[0] + sizes[1] + 40;
  EXPECT_EQ(Bytes(b.begin() + version_data, b.begin() + version_data + 12),
            (Bytes{0, 0, 0, 2, 0, 0, 0, 10, 0, 0, 0, 0}));  // array 69: the daemon's version
  EXPECT_EQ(tkm::ntohval<std::uint32_t>(&b[at]), 1u);

  // One array that cannot be read fails the whole call; no partial buffer is returned.
  daemon.RemoveArray(35);
  EXPECT_EQ(ClientExceptionText([&] { client->GetDiagnostics(); }), Text(tkm::daemon_error::invalid_array_id));
}

// ------------------------------------------------------------ reply rules

TEST_F(DaemonTest, TypedReplyRules) {
  auto client = Connect();
  // Read before any fault is set, to compare with the case in which an error status arrives with a
  // full payload.
  const auto full = std::get<1>(client->GetPallet({})).values;
  const std::array<float, 14> zeros{};
  struct Case {
    const char* name;
    tkmd::Fault fault;
    std::string thrown;  // empty: returns
    std::error_code code;
    std::array<float, 14> values;
  };
  // An empty optional leaves that part of the reply as the daemon would send it, so {} in the
  // table means unchanged, not zero.
  auto fault = [](std::optional<std::uint32_t> cmd, std::optional<std::int32_t> status,
                  std::optional<std::uint32_t> size) {
    tkmd::Fault f;
    f.command = cmd;
    f.status = status;
    f.payload_size = size;
    return f;
  };
  // A good payload has 56 bytes, so 54 and 60 miss it on either side. An error status may come
  // with an empty payload and then gives zeros. Command 0 gives zeros too and keeps the status,
  // whatever the payload size.
  const Case cases[] = {
      {"error, empty payload", fault({}, -1024, 0), "", tkm::daemon_error::no_valid_pocket_combination, zeros},
      {"success, short payload", fault({}, {}, 54), Text(tkm::client_error::wrong_payload_size), {}, {}},
      {"success, long payload", fault({}, {}, 60), Text(tkm::client_error::wrong_payload_size), {}, {}},
      {"error, full payload", fault({}, -1013, {}), "", tkm::daemon_error::yaw_out_of_tolerance, full},
      {"command 0", fault(0u, -1013, {}), "", tkm::daemon_error::yaw_out_of_tolerance, zeros},
      {"command 0, success", fault(0u, {}, 3), "", tkm::daemon_error::ok, zeros},
      {"other command", fault(4u, {}, {}), Text(tkm::client_error::invalid_cmd_id), {}, {}},
  };
  for (const auto& c : cases) {
    Fault(1, c.fault);
    try {
      const auto [code, r] = client->GetPallet({});
      // Reached when the call returned, so a case that expects an exception fails here. The catch
      // branch covers the opposite: an unexpected exception is compared with the empty text and
      // fails.
      EXPECT_EQ(c.thrown, "") << c.name;
      // Error codes compare category and number. For success the expected code is thus 0 in the
      // daemon category, not a default-constructed one from the system category.
      EXPECT_EQ(code, c.code) << c.name;
      EXPECT_EQ(r.values, c.values) << c.name;
    } catch (const tkm::client_exception& e) {
      EXPECT_EQ(e.what(), c.thrown) << c.name;
    }
  }
}

TEST_F(DaemonTest, ObstacleCountsAsSuccessForVolCheck) {
  auto client = Connect();
  daemon.SetObstacle(true);
  tkmd::Fault f;
  // With another daemon error an empty payload is accepted and read as zeros. The obstacle status
  // is held to the rule for successes, so the missing payload is refused.
  f.payload_size = 0;
  Fault(5, f);
  EXPECT_EQ(ClientExceptionText([&] { client->VolCheck({}); }), Text(tkm::client_error::wrong_payload_size));
  daemon.ClearFaults();
  EXPECT_EQ(std::get<0>(client->VolCheck({})), tkm::daemon_error::obstacle_in_drop_volume);
}

TEST_F(DaemonTest, TextAndStatusReplyRules) {
  auto client = Connect();
  // Unlike the helper of the same name in the test above, this one installs the fault at once, for
  // the command given first.
  auto fault = [&](std::uint32_t command, std::optional<std::uint32_t> cmd, std::optional<std::int32_t> status,
                   std::optional<std::uint32_t> size) {
    tkmd::Fault f;
    f.command = cmd;
    f.status = status;
    f.payload_size = size;
    Fault(command, f);
  };
  // A rest length of the footer alone is an empty text; one that cannot hold
  // the footer is refused.
  fault(7, {}, {}, 0);
  EXPECT_EQ(client->GetConfig(), "");
  tkmd::Fault short_rest;
  // Announces 5 bytes but sends the 6 of the footer: the client collects "stop\r", finds it too
  // short for a footer, and the newline is left in the stream.
  short_rest.raw = Cat({Text("star"), {0, 0, 0, 7}, {0, 0, 0, 0}, {0, 0, 0, 5}, Text("stop\r\n")});
  Fault(7, short_rest);
  EXPECT_NE(ClientExceptionText([&] { client->GetConfig(); }), "(no client_exception)");
  daemon.ClearFaults();
  // A new client starts the following checks on a connection of its own, free of that leftover
  // byte.
  client = Connect();
  fault(7, 0u, {}, {});
  // Although the daemon holds its default configuration, a reply with command 0 reads as an empty
  // text.
  EXPECT_EQ(client->GetConfig(), "");
  fault(18, 7u, {}, {});
  EXPECT_EQ(ClientExceptionText([&] { client->GetStats(); }), Text(tkm::client_error::invalid_cmd_id));
  fault(16, {}, -1002, {});
  EXPECT_EQ(ClientExceptionText([&] { client->GetLog(); }), Text(tkm::daemon_error::file_descriptor_io));
  fault(16, 0u, {}, {});
  EXPECT_TRUE(client->GetLog()->empty());

  fault(9, {}, -1015, {});
  // Written as a literal, not through Text, so it fixes the prefix and the wording that callers
  // see.
  EXPECT_EQ(ClientExceptionText([&] { client->SaveConfig(); }), "tkm.daemon: Error reading/writing to H5");
  // Status-only commands: the reply to another command (here the next
  // command's id, and one the daemon does not know) is refused as such,
  // whatever its status; their own id, or id 0, with status 0 is a success.
  const struct {
    const char* name;
    std::uint32_t command;
    std::function<void(tkm::Client&)> call;
  } statusOnly[] = {
      {"SaveReferenceForks", 3, [](tkm::Client& c) { c.SaveReferenceForks(); }},
      {"SetConfig", 8, [](tkm::Client& c) { c.SetConfig("a=1"); }},
      {"SaveConfig", 9, [](tkm::Client& c) { c.SaveConfig(); }},
      {"ResetConfig", 10, [](tkm::Client& c) { c.ResetConfig(); }},
      {"SaveExtrinsics", 11, [](tkm::Client& c) { c.SaveExtrinsics({}); }},
      {"ClearExtrinsics", 13, [](tkm::Client& c) { c.ClearExtrinsics(); }},
      {"ClearLog", 17, [](tkm::Client& c) { c.ClearLog(); }},
      {"ClearStats", 19, [](tkm::Client& c) { c.ClearStats(); }},
      {"LogLatestFrame", 20, [](tkm::Client& c) { c.LogLatestFrame(); }},
  };
  for (const auto& op : statusOnly) {
    SCOPED_TRACE(op.name);
    // For SaveConfig, command 9, the foreign numbers are 10 and 99. Both must be refused whichever
    // command was called.
    for (const std::uint32_t other : {op.command + 1, 99u}) {
      fault(op.command, other, {}, 3);
      EXPECT_EQ(ClientExceptionText([&] { op.call(*client); }), Text(tkm::client_error::invalid_cmd_id)) << other;
      // With a daemon error in the same reply, the wrong command still decides the outcome: it is
      // checked ahead of the status.
      fault(op.command, other, -1015, {});
      EXPECT_EQ(ClientExceptionText([&] { op.call(*client); }), Text(tkm::client_error::invalid_cmd_id)) << other;
    }
    fault(op.command, 0u, {}, {});
    EXPECT_NO_THROW(op.call(*client));
    // Removes the fault so that the last call of the round tests the daemon's normal reply, which
    // carries the command's own number.
    daemon.ClearFaults();
    EXPECT_NO_THROW(op.call(*client));
  }
  fault(20, {}, -1018, {});
  EXPECT_EQ(ClientExceptionText([&] { client->LogLatestFrame(); }),
            "tkm.daemon: Unknown command sent to daemon on socket");
  fault(0, {}, -1025, {});
  // NOOP hands the daemon's status back as its result, where the status-only commands above throw
  // it.
  EXPECT_EQ(client->NOOP(), tkm::daemon_error::thread_stopped);
  // Statuses far outside the daemon's codes read as unrecognised, with no
  // overflow on the way.
  for (std::int32_t status : {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max() - 999,
                              std::numeric_limits<std::int32_t>::min(), -999, -1043}) {
    // Forming -1000 - status in 32 bits would overflow for the largest int; 999 below it the
    // result is exactly the smallest int. -999 and -1043 lie just outside the two ends of the
    // table.
    fault(9, {}, status, {});
    EXPECT_EQ(ClientExceptionText([&] { client->SaveConfig(); }),
              "tkm.daemon: " + std::error_code(status, tkm::daemon_category()).message())
        << status;
    // -1043 is the first number past the table, so its text stands for the fallback without being
    // repeated here.
    EXPECT_EQ(std::error_code(status, tkm::daemon_category()).message(),
              std::error_code(-1043, tkm::daemon_category()).message())
        << status;
  }
}

TEST_F(DaemonTest, CalibCheckNeedsSixFloats) {
  auto client = Connect();
  // The calibration array follows the model; a raw reply stands in for a bad one.
  auto reply = [](std::array<std::uint32_t, 4> header, int count) {
    Bytes payload;
    // Each header word is written as three zero bytes and one value byte, which is enough for the
    // small numbers used here.
    for (auto h : header) payload.insert(payload.end(), {0, 0, 0, static_cast<std::uint8_t>(h)});
    for (int i = 0; i < count; ++i) payload.insert(payload.end(), {0x3F, 0x80, 0, 0});
    tkmd::Fault f;
    // Payload and footer must fit one byte: 16 header bytes, six floats and the footer make 46.
    const auto length = static_cast<std::uint8_t>(payload.size() + 6);
    f.raw = Cat({Text("star"), {0, 0, 0, 2}, {0, 0, 0, 0}, {0, 0, 0, length}, payload, Text("stop\r\n")});
    return f;
  };
  Fault(2, reply({6, 1, 1, 5}, 6));
  EXPECT_EQ(client->CalibCheck().values, (std::array<float, 6>{1, 1, 1, 1, 1, 1}));
  // Each reply breaks one condition: the dimensions 3 by 2 still multiply to 6 but have the wrong
  // shape, the second has five floats, and the third has 4 as its last header word instead of 5.
  for (const auto& f : {reply({3, 2, 1, 5}, 6), reply({6, 1, 1, 5}, 5), reply({6, 1, 1, 4}, 6)}) {
    Fault(2, f);
    EXPECT_EQ(ClientExceptionText([&] { client->CalibCheck(); }), Text(tkm::client_error::malformed_payload));
  }
}

// ------------------------------------------------------------ arrays

TEST_F(DaemonTest, ArrayReads) {
  auto client = Connect();
  EXPECT_EQ(client->GetArray(tkm::kVersionArray).data, (std::vector<std::int32_t>{2, 10, 0}));

  // Four bytes that read differently for each type: as signed 16-bit values 1 and -1, as unsigned
  // ones 1 and 65535. The element type comes from the ArrayId that the caller passes, not from the
  // array header.
  daemon.SetArray(4, {2, 1, 1, 2}, {0x00, 0x01, 0xFF, 0xFF});
  EXPECT_EQ(client->GetArray(tkm::kArray4).data, (std::vector<std::int16_t>{1, -1}));
  EXPECT_EQ(client->GetArray(tkm::ArrayId<std::uint16_t>(4)).data, (std::vector<std::uint16_t>{1, 65535}));
  EXPECT_EQ(client->GetArray(tkm::ArrayId<std::uint8_t>(4)).data, (std::vector<std::uint8_t>{0, 1, 0xFF, 0xFF}));
  EXPECT_EQ(client->GetArray(tkm::ArrayId<std::int8_t>(4)).data, (std::vector<std::int8_t>{0, 1, -1, -1}));
  // C0 08 followed by six zero bytes is -3.0 as a big-endian double; wrong swapping of 8-byte
  // elements would show here.
  daemon.SetArray(5, {1, 1, 1, 6}, {0xC0, 0x08, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(client->GetArray(tkm::ArrayId<double>(5)).data, (std::vector<double>{-3.0}));

  // Element count from the length: stray bytes after the last element are ignored.
  struct Case {
    // The count is the byte length divided by 4, rounded down: 7 bytes hold one float. The header
    // claims six elements in each case and does not change the count.
    std::size_t element_bytes;
    std::size_t count;
  } cases[] = {{0, 0}, {3, 0}, {4, 1}, {7, 1}, {24, 6}};
  for (const auto& c : cases) {
    daemon.SetArray(10, {6, 1, 1, 5}, Bytes(c.element_bytes, 0x40));
    const auto a = client->GetArray(tkm::kArray10);
    EXPECT_EQ(a.header, (std::array<std::uint32_t, 4>{6, 1, 1, 5})) << c.element_bytes;
    EXPECT_EQ(a.data.size(), c.count) << c.element_bytes;
    EXPECT_EQ(a.id.id, 10u);
  }

  EXPECT_EQ(ClientExceptionText([&] { client->GetArray(tkm::ArrayId<float>(7)); }),
            "tkm.daemon: Invalid ID passed as an array argument to GET_ARRAY");
}

TEST_F(DaemonTest, ArrayReplyRules) {
  auto client = Connect();
  tkmd::Fault f;
  // A reply with command 0 gives an empty result that still carries the requested ID.
  f.command = 0;
  Fault(2, f);
  const auto empty = client->GetArray(tkm::kArray11);
  EXPECT_EQ(empty.id.id, 11u);
  EXPECT_EQ(empty.header, (std::array<std::uint32_t, 4>{}));
  EXPECT_TRUE(empty.data.empty());

  f.command = 5;
  Fault(2, f);
  // GetArray reports a wrong command or size as a system_error, while a daemon status such as the
  // invalid ID above leaves as a client_exception.
  EXPECT_EQ(SystemErrorCode([&] { client->GetArray(tkm::kArray11); }), tkm::client_error::invalid_cmd_id);

  f = {};
  // One byte less than the 16-byte array header, so not even the dimensions can be read.
  f.payload_size = 15;
  Fault(2, f);
  EXPECT_EQ(SystemErrorCode([&] { client->GetArray(tkm::kArray11); }), tkm::client_error::wrong_payload_size);
}

// ------------------------------------------------------------ faults and the watchdog

TEST_F(DaemonTest, MalformedFrames) {
  auto client = Connect();
  struct Case {
    const char* name;
    tkmd::Fault fault;
    std::string error;
  };
  tkmd::Fault bad_start, bad_end, no_length, short_length, huge_length, closed, closed_in_header;
  bad_start.bad_start = true;
  bad_end.bad_end = true;
  no_length.announced_length = 0;
  short_length.announced_length = 3;
  // Far above the client's limit of 64 MiB for the rest, so the reply is refused from its header,
  // before a buffer is reserved. Hence the size error and not a footer error.
  huge_length.announced_length = 0xFFFFFFF0u;
  // 30 bytes are the whole header and 14 payload bytes; the 5 bytes of the next fault end inside
  // the header. Both must surface as eof.
  closed.close_after = 30;
  closed_in_header.close_after = 5;
  const Case cases[] = {
      {"start mark", bad_start, Text(tkm::client_error::malformed_header)},
      {"footer", bad_end, Text(tkm::client_error::malformed_footer)},
      {"rest length 0", no_length, Text(tkm::client_error::malformed_footer)},
      {"rest length below 6", short_length, Text(tkm::client_error::malformed_footer)},
      {"rest length of 4 GiB", huge_length, Text(tkm::client_error::wrong_payload_size)},
      {"closed in the payload", closed, Text(asio::error::eof)},
      {"closed in the header", closed_in_header, Text(asio::error::eof)},
  };
  for (const auto& c : cases) {
    // Each case spoils the stream; a fresh client starts clean.
    daemon.ClearFaults();
    client = Connect();
    Fault(1, c.fault);
    EXPECT_EQ(ClientExceptionText([&] { client->GetPallet({}); }), c.error) << c.name;
  }
}

// A reply that breaks the frame leaves bytes of it in the stream: the client
// drops that connection, and its next call runs on a new one.
TEST_F(DaemonTest, BrokenFrameDropsTheConnection) {
  struct Case {
    const char* name;
    std::function<void(tkmd::Fault&)> spoil;
    std::string error;
  } cases[] = {
      {"start mark", [](tkmd::Fault& f) { f.bad_start = true; }, Text(tkm::client_error::malformed_header)},
      {"footer", [](tkmd::Fault& f) { f.bad_end = true; }, Text(tkm::client_error::malformed_footer)},
      {"rest length below 6", [](tkmd::Fault& f) { f.announced_length = 3; },
       Text(tkm::client_error::malformed_footer)},
      {"rest length of 4 GiB", [](tkmd::Fault& f) { f.announced_length = 0xFFFFFFF0u; },
       Text(tkm::client_error::wrong_payload_size)},
  };
  auto client = Connect();
  std::array<float, 14> pallet;
  for (std::size_t i = 0; i < pallet.size(); ++i) pallet[i] = 0.25f * static_cast<float>(i);
  daemon.SetPallet(pallet);
  for (const auto& c : cases) {
    tkmd::Fault f;
    c.spoil(f);
    // Limits the fault to one reply, so the second GetPallet below can succeed.
    f.once = true;
    Fault(1, f);
    // Taken before the failing call. Three calls follow, and the count may rise by just one: the
    // failed call does not reconnect, the next one does, and NOOP reuses that connection.
    const std::size_t connections = daemon.Connections();
    EXPECT_EQ(ClientExceptionText([&] { client->GetPallet({}); }), c.error) << c.name;
    // The next calls read whole replies of their own, on a new connection.
    const auto [code, r] = client->GetPallet({});
    EXPECT_FALSE(code) << c.name;
    EXPECT_EQ(r.values, pallet) << c.name;
    EXPECT_FALSE(client->NOOP()) << c.name;
    EXPECT_EQ(daemon.Connections(), connections + 1) << c.name;
  }
  // A new connection that cannot be made fails that call; the one after it
  // tries again.
  tkmd::Fault bad;
  bad.bad_start = true;
  bad.once = true;
  Fault(0, bad);
  // Leaves the client without a connection, so its next call has to make one while the daemon is
  // down.
  EXPECT_EQ(ClientExceptionText([&] { client->NOOP(); }), Text(tkm::client_error::malformed_header));
  // Noted before the stop, because the restarted daemon must listen on the same port for the
  // existing client to find it.
  const std::uint16_t port = daemon.port();
  daemon.stop();
  EXPECT_EQ(ClientExceptionText([&] { client->NOOP(); }), Text(asio::error::connection_refused));
  ASSERT_TRUE(daemon.start(port));
  EXPECT_FALSE(client->NOOP());
}

TEST_F(DaemonTest, WatchdogEndsStalledExchanges) {
  std::unique_ptr<tkm::Client> client;
  const std::string aborted = Text(asio::error::operation_aborted);
  // The text docs/tkm_client.md gives for a watchdog expiry.
  EXPECT_EQ(aborted, "asio.system: Operation aborted.");
  struct Case {
    const char* name;
    tkmd::Fault fault;
  };
  tkmd::Fault silent, slow, stalled_header, longer_than_sent;
  silent.silence = true;
  slow.delay = 2 * kShortWatchdog;
  // Sends 10 of the 16 header bytes and then pauses for 5 s, so the client is left waiting inside
  // the header.
  stalled_header.chunks = {10};
  stalled_header.chunk_gap = 5s;
  // The reply is intact but shorter than announced, so the client keeps waiting for bytes that do
  // not come.
  longer_than_sent.announced_length = 1000;
  const Case cases[] = {
      {"no answer", silent},
      {"answer after the watchdog", slow},
      {"header stalls", stalled_header},
      {"announces more than it sends", longer_than_sent},
  };
  for (const auto& c : cases) {
    daemon.ClearFaults();
    // The period applies to exchanges started after it is set: the connect gets the long one, and
    // the short one is set just before the call that should stall.
    tkm::ClientTesting::SetWatchdogPeriod(kNormalWatchdog);
    client = Connect();
    tkm::ClientTesting::SetWatchdogPeriod(kShortWatchdog);
    Fault(1, c.fault);
    const auto start = Clock::now();
    EXPECT_EQ(ClientExceptionText([&] { client->GetPallet({}); }), aborted) << c.name;
    // Well before the 10 s default: the exchange was ended by the watchdog it was given.
    EXPECT_LT(Clock::now() - start, 5s) << c.name;
    // The connection stays closed: the next call fails at once.
    EXPECT_EQ(ClientExceptionText([&] { client->NOOP(); }), Text(asio::error::bad_descriptor)) << c.name;
  }

  // A slow answer inside the watchdog is fine.
  daemon.ClearFaults();
  tkm::ClientTesting::SetWatchdogPeriod(kNormalWatchdog);
  client = Connect();
  tkmd::Fault a_little_slow;
  a_little_slow.delay = 50ms;
  Fault(0, a_little_slow);
  EXPECT_FALSE(client->NOOP());
}

TEST_F(DaemonTest, ConnectFailures) {
  tkm::ClientTesting::SetWatchdogPeriod(kShortWatchdog);
  // An unparsable address is reported as a system_error. The message is compared, not the code, so
  // the category may differ.
  const std::error_code parse_error = SystemErrorCode([] { tkm::Client("not an address", 1); });
  EXPECT_EQ(parse_error.message(), std::error_code(asio::error::invalid_argument).message())
      << parse_error.category().name();

  // A port where nothing listens refuses.
  std::uint16_t closed_port;
  {
    asio::io_context io;
    // Port 0 lets the system pick a free port. Its number is kept and the acceptor closes at the
    // end of the block, so nothing listens there afterwards.
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    closed_port = a.local_endpoint().port();
  }
  EXPECT_EQ(ClientExceptionText([&] { tkm::Client("127.0.0.1", closed_port); }), Text(asio::error::connection_refused));

  // A listener whose accept queue is full never completes the handshake.
  asio::io_context io;
  asio::ip::tcp::acceptor full(io);
  full.open(asio::ip::tcp::v4());
  full.bind({asio::ip::make_address("127.0.0.1"), 0});
  // On Linux a backlog of 0 still admits one waiting connection. The filler takes that place and
  // nothing calls accept, so the client's connect stays pending until the watchdog ends it.
  full.listen(0);
  asio::ip::tcp::socket filler(io);
  filler.connect(full.local_endpoint());
  const auto start = Clock::now();
  EXPECT_EQ(ClientExceptionText([&] { tkm::Client("127.0.0.1", full.local_endpoint().port()); }),
            Text(asio::error::operation_aborted));
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST(Ipv6, NumericAddressConnects) {
  // Held by pointer so that the construction can stand in the try block: without an IPv6 loopback
  // the test is skipped, not failed.
  std::unique_ptr<tkmd::Daemon> daemon;
  try {
    daemon = std::make_unique<tkmd::Daemon>(tkmd::Daemon::Options{"::1", 0});
  } catch (const std::system_error& e) {
    GTEST_SKIP() << "no IPv6 loopback: " << e.what();
  }
  tkm::Client client("::1", daemon->port());
  EXPECT_FALSE(client.NOOP());
}

// An error raised on the network thread outside the exchange's own handlers
// reaches the waiting caller, and the process goes on.
TEST_F(DaemonTest, NetworkThreadErrorsReachTheCaller) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string error;
  } cases[] = {
      {"unknown exception", [] { throw 42; }, Text(tkm::client_error::unknown)},
      {"runtime error", [] { throw std::runtime_error("x"); }, Text(tkm::client_error::unknown)},
      {"system error", [] { throw std::system_error(asio::error::bad_descriptor, "close"); },
       Text(asio::error::bad_descriptor)},
  };
  for (const auto& c : cases) {
    daemon.ClearFaults();
    auto client = Connect();
    tkmd::Fault silent;
    // Keeps GetStats waiting, so the posted exception meets a running exchange.
    silent.silence = true;
    Fault(18, silent);
    std::thread raiser([&] {
      // Gives the main thread time to enter GetStats before the exception is raised on the network
      // thread.
      std::this_thread::sleep_for(50ms);
      tkm::ClientTesting::PostToNetworkThread(*client, c.raise);
    });
    const auto start = Clock::now();
    EXPECT_EQ(ClientExceptionText([&] { client->GetStats(); }), c.error) << c.name;
    // Ending sooner than 3 s shows that the posted error woke the caller and not the watchdog,
    // which would also have given another text.
    EXPECT_LT(Clock::now() - start, kNormalWatchdog) << c.name;
    raiser.join();
    // The error is kept: later calls on the same client report it again.
    EXPECT_EQ(ClientExceptionText([&] { client->NOOP(); }), c.error) << c.name;
  }

  // Raised while no exchange runs: the next call reports it.
  auto client = Connect();
  tkm::ClientTesting::PostToNetworkThread(*client, [] { throw std::bad_alloc(); });
  // Lets the network thread run the posted function first, so the error is already stored when
  // NOOP starts.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ClientExceptionText([&] { client->NOOP(); }), Text(tkm::client_error::unknown));
}

// ------------------------------------------------------------ several clients

TEST_F(DaemonTest, ClientsInParallel) {
  constexpr int kClients = 4;
  // Atomic because four threads count into it.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kClients; ++t) {
    threads.emplace_back([&, t] {
      // An exception that leaves a thread function would end the whole process, so it is turned
      // into a test failure here.
      try {
        tkm::Client client("127.0.0.1", daemon.port());
        for (int i = 0; i < 40; ++i) {
          const auto [code, r] = client.GetPPD({0, static_cast<float>(t), 1.0f, 0, 0});
          // The daemon computes values[1] as t + 1 * 1.0, so thread 3 expects 4. A reply delivered
          // to the wrong client would carry another thread's number.
          if (code || r.values[1] != static_cast<float>(t) + 1.0f) ++failures;
          if (client.GetArray(tkm::kVersionArray).data.size() != 3) ++failures;
          if (client.NOOP()) ++failures;
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
}

TEST_F(DaemonTest, AStalledClientDoesNotBlockAnother) {
  // Long enough for the 20 NOOPs below to finish while the other client is still waiting, yet
  // short enough to keep the test quick.
  tkm::ClientTesting::SetWatchdogPeriod(1000ms);
  auto stalled = Connect();
  auto other = Connect();
  tkmd::Fault silent;
  silent.silence = true;
  Fault(18, silent);
  std::atomic<bool> stalled_returned{false};
  std::thread waiter([&] {
    // The text is not needed; the helper just keeps the expected exception from leaving the
    // thread.
    ClientExceptionText([&] { stalled->GetStats(); });
    stalled_returned = true;
  });
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(other->NOOP());
  // Proves that the NOOPs ran during the stall and not after it.
  EXPECT_FALSE(stalled_returned);
  waiter.join();  // ends with the watchdog
  EXPECT_TRUE(stalled_returned);
}

// ------------------------------------------------------------ the program

TEST(TkmdProgram, ServesUntilTerminated) {
  const char* path = std::getenv("TKMD");
  if (!path) GTEST_SKIP() << "TKMD names the program";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    // Port 0 makes the program choose a port, which is read from its output below. The fault
    // options make command 9, SaveConfig, answer with -1015. execl returns only on failure.
    execl(path, path, "--port", "0", "--version", "2.4.3", "--on", "9", "--fault", "status=-1015",
          static_cast<char*>(nullptr));
    // Leaves the child at once, without running exit handlers or flushing buffers copied from the
    // test process.
    _exit(127);
  }
  // The parent must give up its copy of the write end; otherwise fgets would wait forever if the
  // child ended without printing a line.
  close(out[1]);
  FILE* from = fdopen(out[0], "r");
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof line, from), nullptr);
  const std::string text = line;
  // Searching backwards from position 0 can match at the start alone, so this tests the prefix.
  ASSERT_EQ(text.rfind("tkmd listening on 127.0.0.1:", 0), 0u) << text;
  // The port is what follows the last colon; stoi stops at the line end.
  const auto port = static_cast<std::uint16_t>(std::stoi(text.substr(text.rfind(':') + 1)));
  {
    tkm::Client client("127.0.0.1", port);
    EXPECT_EQ(client.GetArray(tkm::kVersionArray).data, (std::vector<std::int32_t>{2, 4, 3}));
    EXPECT_EQ(ClientExceptionText([&] { client.SaveConfig(); }), Text(tkm::daemon_error::h5_io));
  }
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Requires a regular exit with status 0. A program killed by the signal's default action would
  // not count as exited, so it has to handle SIGTERM itself.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Closes the pipe's read end too, as fdopen handed that descriptor to the stream.
  std::fclose(from);
}

}  // namespace
