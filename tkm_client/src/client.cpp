/*
 * Turns blocking client calls into request and reply exchanges with the daemon over one TCP
 * connection. A typed call packs its fields with PayloadWriter, passes them to DoTransaction and
 * decodes the reply in a static parser on the caller's thread. Await is the bridge: it posts the
 * work to the network thread, which owns the socket and the watchdog timer, and blocks on a future
 * until finish delivers the outcome. Transport errors surface as client_exception, while a daemon
 * status is either returned beside the response or thrown, depending on the operation.
 * Construction connects and checks the daemon's version before a client can be used.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <iostream>

#include "client_impl.h"
#include "protocol.h"
#include "testing.h"
#include "tkm/byte_order.h"

namespace tkm {
namespace {

// In milliseconds and shared by the clients of the process. It is atomic because Await reads it on
// caller threads while SetWatchdogPeriod may store from another; a change applies to exchanges
// started afterwards, not to a running one.
std::atomic<std::int64_t> g_watchdog_ms{10000};

// Appends big-endian fields to a request payload.
class PayloadWriter {
 public:
  // sizeof(T) decides how many bytes go on the wire, so changing the type of a request field
  // changes the request's layout.
  template <class T>
  PayloadWriter& put(T value) {
    const std::size_t at = bytes_.size();
    // The write position is computed from the offset after resize, because growing the vector can
    // move its storage.
    bytes_.resize(at + sizeof(T));
    htonbuff<T>(value, bytes_.data() + at);
    return *this;
  }
  // The elements follow one another without a count in front, so both ends must agree on N.
  template <class T, std::size_t N>
  PayloadWriter& put(const std::array<T, N>& values) {
    for (const T& v : values) put(v);
    return *this;
  }
  // Moves the bytes out, so it has to be the last call on a writer.
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Reads big-endian fields from the start of a reply payload; the caller has
// checked the length.
class PayloadReader {
 public:
  // Keeps a bare pointer into the payload, which must outlive the reader.
  explicit PayloadReader(const std::vector<std::uint8_t>& payload) : p_(payload.data()) {}
  template <class T>
  void get(T& value) {
    value = ntohval<T>(p_);
    p_ += sizeof(T);
  }
  template <class T, std::size_t N>
  void get(std::array<T, N>& values) {
    for (T& v : values) get(v);
  }
  void skip(std::size_t n) { p_ += n; }

 private:
  const std::uint8_t* p_;
};

// The status is an unsigned word on the wire and is read as signed: 0xFFFFFFFF becomes -1.
std::error_code DaemonCode(std::uint32_t status) {
  return make_error_code(static_cast<daemon_error>(static_cast<std::int32_t>(status)));
}

[[noreturn]] void ThrowClient(client_error e) { throw client_exception(make_error_code(e)); }

// The common rule of the typed replies: a matching reply that counts as a
// success must have the exact length; an error reply of another length, or a
// reply with command id 0, leaves the response zero.
template <class Resp, class Decode>
std::tuple<std::error_code, Resp> ParseTyped(const Transaction::TransactionResponse& r, std::uint32_t command,
                                             std::uint32_t length, bool success, Decode decode) {
  Resp response{};
  if (r.command == command) {
    // Example with GetPallet, whose length is 62: status 0 with length 61 throws
    // wrong_payload_size; a nonzero status with length 61 returns that code and a zero response; a
    // nonzero status with length 62 is decoded, so the caller gets values along with the error.
    if (success) {
      if (r.length != length) ThrowClient(client_error::wrong_payload_size);
      decode(response);
    } else if (r.length == length) {
      decode(response);
    }
  } else if (r.command != protocol::kNoop) {
    ThrowClient(client_error::invalid_cmd_id);
  }
  return {DaemonCode(r.status), response};
}

// Shared by the text and log replies. The status is tested first, so a daemon error is reported
// even when the command id does not match.
std::vector<std::uint8_t> ParseBytes(const Transaction::TransactionResponse& r, std::uint32_t command) {
  if (r.status != 0) throw client_exception(DaemonCode(r.status));
  if (r.command == protocol::kNoop) return {};
  if (r.command != command) ThrowClient(client_error::invalid_cmd_id);
  // A rest length of the footer alone is an empty text or log, a valid answer
  // (the daemon's configuration or log can be empty); shorter cannot hold the footer.
  if (r.length < sizeof(protocol::kStopMark)) ThrowClient(client_error::wrong_payload_size);
  // The payload still ends with the footer, which is cut off here. The check above looks at
  // r.length, so the payload must hold that many bytes.
  return {r.payload.begin(), r.payload.end() - sizeof(protocol::kStopMark)};
}

}  // namespace

// ------------------------------------------------------------ test seams

void ClientTesting::SetWatchdogPeriod(std::chrono::milliseconds period) { g_watchdog_ms = period.count(); }

// An exception thrown by fn leaves the event loop and arrives in OnNetworkThreadFailure, which
// fails the client from then on.
void ClientTesting::PostToNetworkThread(Client& client, std::function<void()> fn) { client.impl_->Post(std::move(fn)); }

// Feeds one made-up reply to the 14 parsers and counts those that return. A reply with command id
// 0 and status 0 is accepted by all 14; with a nonzero status the six typed parsers still accept
// it, and the text, log and array parsers throw.
int ClientTesting::ParseEveryReply(std::uint32_t command, std::uint32_t status, const std::vector<std::uint8_t>& rest) {
  using Impl = Client::Impl;
  Impl::Response r;
  r.command = command;
  r.status = status;
  r.length = static_cast<std::uint32_t>(rest.size());
  r.payload = rest;
  const std::function<void()> parsers[] = {
      [&] { Impl::ParseGetPalletResponse(r); },
      [&] { Impl::ParseGetPPDResponse(r); },
      [&] { Impl::ParseGetRackResponse(r); },
      [&] { Impl::ParseVolCheckResponse(r); },
      [&] { Impl::ParseComputeAndSaveExtrinsicsResponse(r); },
      [&] { Impl::ParseDLCEResponse(r); },
      [&] { Impl::ParseGetConfigResponse(r); },
      [&] { Impl::ParseGetStatsResponse(r); },
      [&] { Impl::ParseGetLogResponse(r); },
      [&] { Impl::ParseGetArrayResponse(r, ArrayId<std::int8_t>(1)); },
      [&] { Impl::ParseGetArrayResponse(r, ArrayId<std::int16_t>(1)); },
      [&] { Impl::ParseGetArrayResponse(r, ArrayId<std::int32_t>(1)); },
      [&] { Impl::ParseGetArrayResponse(r, ArrayId<float>(1)); },
      [&] { Impl::ParseGetArrayResponse(r, ArrayId<double>(1)); },
  };
  int accepted = 0;
  for (const auto& parse : parsers) {
    // The array parser reports a wrong command or length as std::system_error, hence the second
    // handler. Exceptions of other types pass through to the test.
    try {
      parse();
      ++accepted;
    } catch (const client_exception&) {
    } catch (const std::system_error&) {
    }
  }
  return accepted;
}

// ------------------------------------------------------------ network thread

Client::Impl::IoServiceRunner::IoServiceRunner(asio::io_context& io, std::function<void(std::exception_ptr)> on_failure)
    : io_(io), on_failure_(std::move(on_failure)) {
  // Started in the body, once io_ and on_failure_ are initialized, because Run uses both at once.
  thread_ = std::make_unique<std::thread>([this] { Run(); });
}

// The stop must come before the join: the work guard in Run keeps the loop alive, so a join alone
// would block forever.
Client::Impl::IoServiceRunner::~IoServiceRunner() {
  Stop();
  thread_->join();
}

void Client::Impl::IoServiceRunner::Run() {
  // Without the guard, run() would return as soon as no handler is pending, and the thread would
  // end between two exchanges.
  auto work = asio::make_work_guard(io_);
  // An exception that leaves a handler would end the thread and, with it, the
  // process; it goes to the waiting caller instead and the loop goes on.
  for (;;) {
    try {
      io_.run();
      return;
    } catch (...) {
      // Asio allows run() to be called again after a handler threw, without restart(). If Stop()
      // was called in the meantime, that run() returns at once and the loop ends.
      on_failure_(std::current_exception());
    }
  }
}

void Client::Impl::IoServiceRunner::Stop() { io_.stop(); }

void Client::Impl::Post(std::function<void()> fn) { asio::post(io_, std::move(fn)); }

// Called by Run on the network thread. A std::system_error keeps its code and another exception
// becomes client_error::unknown; the code is then stored for later calls and given to the exchange
// in progress.
void Client::Impl::OnNetworkThreadFailure(std::exception_ptr error) {
  std::error_code code = make_error_code(client_error::unknown);
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& e) {
    code = e.code();
  } catch (...) {
  }
  {
    // The failure is stored before the pending exchange is failed, so a caller woken by it finds
    // the failure in ThrowIfFailed on its next call. The lock is needed because callers read
    // failure_ on their own threads.
    std::lock_guard lock(failure_mutex_);
    if (!failure_) failure_ = code;
  }
  std::error_code ignored;
  socket_.close(ignored);
  // Moved out before the call because finish sets fail_pending_ to null; called in place, the
  // function object would be destroyed while it runs.
  auto fail = std::move(fail_pending_);
  fail_pending_ = nullptr;
  if (fail) fail(code);
}

// Nothing resets failure_, so a client that failed this way has to be replaced by a new one.
void Client::Impl::ThrowIfFailed() {
  std::lock_guard lock(failure_mutex_);
  if (failure_) throw client_exception(failure_);
}

// ------------------------------------------------------------ watchdog

void Client::Impl::StartWatchdogRelative(std::int64_t ms) {
  // Setting a new expiry also cancels a wait still pending on the timer. The product is 64-bit:
  // 10000 ms gives 10000000000 ns, more than 32 bits can hold.
  watchdog_.expires_after(std::chrono::nanoseconds(ms * 1000000));
  watchdog_armed_ = true;
  const std::uint64_t generation = ++watchdog_generation_;
  watchdog_.async_wait([this, generation](const std::error_code& ec) { WatchdogElapsed(ec, generation); });
}

void Client::Impl::StopWatchdog() {
  // Does nothing if the watchdog has already expired or been stopped. The cancel cannot recall a
  // handler that is already queued, which is why the flag is cleared as well.
  if (!watchdog_armed_) return;
  watchdog_.cancel();
  watchdog_armed_ = false;
}

// The armed flag alone cannot recognize a late expiry. If wait 7 expires just as its exchange ends
// and the next exchange arms wait 8, the flag is true again when the handler of 7 runs; only 7 !=
// 8 keeps it from closing the new exchange's connection.
void Client::Impl::WatchdogElapsed(const std::error_code& ec, std::uint64_t generation) {
  if (ec == asio::error::operation_aborted) return;
  // An expiry queued just as its exchange ended must not close the connection.
  if (!watchdog_armed_ || generation != watchdog_generation_) return;
  // The promise is not fulfilled here: the closed socket completes the pending operation with an
  // error, and its handler reaches finish. reopen_ is not set, so later exchanges do not open a
  // new connection.
  watchdog_armed_ = false;
  // A throw from this handler passes through Run to OnNetworkThreadFailure and so fails the client
  // for good.
  if (ec) ThrowClient(client_error::unknown);
  // Closing aborts the pending connect, write or receive.
  std::error_code close_error;
  socket_.close(close_error);
  if (close_error) throw std::system_error(close_error, "close");
}

// ------------------------------------------------------------ exchanges

template <class R>
R Client::Impl::Await(std::function<void(Completion<R>)> start) {
  // Must not be called on the network thread: future.get() below would block the thread that has
  // to run the posted work.
  ThrowIfFailed();
  // The outcome crosses threads as a code, and the exception is made in the
  // caller's thread, so that no exception object is shared between threads.
  struct Outcome {
    std::error_code error;
    R value{};
  };
  // Held by shared_ptr because copies of finish live on in handlers that may run after the caller
  // has returned.
  struct State {
    std::promise<Outcome> promise;
    bool done = false;  // network thread only
  };
  auto state = std::make_shared<State>();
  auto future = state->promise.get_future();
  const std::int64_t period = g_watchdog_ms.load();
  // From here on the work runs on the network thread, so the socket, the watchdog and
  // fail_pending_ need no lock.
  asio::post(io_, [this, state, period, start = std::move(start)] {
    // The first call decides the outcome. OnNetworkThreadFailure, for example, closes the socket
    // and calls finish; the aborted operation then calls it again. Without the done flag, the
    // second set_value would throw, and a late call could stop the watchdog of the next exchange.
    auto finish = [this, state](const std::error_code& error, R&& value) {
      if (state->done) return;
      state->done = true;
      StopWatchdog();
      fail_pending_ = nullptr;
      state->promise.set_value(Outcome{error, std::move(value)});
    };
    // Set before start runs, so that an exception thrown by start itself still wakes the caller.
    fail_pending_ = [finish](const std::error_code& error) { finish(error, R{}); };
    StartWatchdogRelative(period);
    start([finish](const std::error_code& ec, R&& value) { finish(ec, std::move(value)); });
  });
  // Just transport errors are thrown here. A status reported by the daemon arrives inside the
  // value and is judged by the parsers.
  Outcome outcome = future.get();
  if (outcome.error) throw client_exception(outcome.error);
  return std::move(outcome.value);
}

namespace {

// A reply that broke the frame leaves its rest, or bytes of its own, unread in
// the stream: the next reply would be read from inside it.
bool BreaksTheStream(const std::error_code& ec) {
  // invalid_cmd_id is not in the list: the parsers raise it after the exchange has completed, and
  // the connection is kept. A wrong_payload_size thrown by a parser does not pass through here
  // either.
  return ec == client_error::malformed_header || ec == client_error::malformed_footer ||
         ec == client_error::wrong_payload_size;
}

}  // namespace

std::unique_ptr<Client::Impl::Response> Client::Impl::DoTransaction(std::uint32_t command,
                                                                    std::vector<std::uint8_t>&& payload) {
  using Done = Completion<std::unique_ptr<Response>>;
  // std::function requires a copyable callable, so the payload is moved into a transaction held by
  // shared_ptr and the lambdas copy the pointer.
  auto transaction = std::make_shared<Transaction>(socket_, command, std::move(payload));
  return Await<std::unique_ptr<Response>>([this, transaction](Done done) {
    auto exchange = [this, transaction, done] {
      transaction->ExecuteAsync([this, done](const std::error_code& ec, std::unique_ptr<Response>&& r) {
        if (BreaksTheStream(ec)) DropConnection();
        done(ec, std::move(r));
      });
    };
    // Example: call 1 gets a malformed footer and sets reopen_. Call 2 connects first and then
    // sends its own request; if the connection is refused, call 2 fails with that code and reopen_
    // is set again, so call 3 makes another attempt. Call 1's request is not repeated.
    if (!reopen_) return exchange();
    // The connection a broken frame dropped: a new one to the same daemon,
    // under the same watchdog as the exchange.
    reopen_ = false;
    std::error_code ignored;
    socket_.close(ignored);  // a failed attempt before leaves its socket unusable
    // The daemon's version is not checked again on the new connection.
    socket_.async_connect(endpoint_, [this, exchange, done](const std::error_code& ec) {
      if (!ec) return exchange();
      // A watchdog expiry closes for good, as in an exchange; a refusal is
      // tried again by the next call.
      if (ec != asio::error::operation_aborted) reopen_ = true;
      // The null response does not reach DoTransaction's callers, since ec is set and Await
      // throws. They can therefore dereference the result without a test.
      done(ec, nullptr);
    });
  });
}

void Client::Impl::DropConnection() {
  std::error_code ignored;
  socket_.close(ignored);
  reopen_ = true;
}

// A status-only reply is this request's answer only when it carries its
// command id (or id 0, the daemon's answer without a command): the reply to
// another command, whatever its status, is never this one's success.
void Client::Impl::DoStatusOnly(std::uint32_t command, std::vector<std::uint8_t>&& payload) {
  // The reply's length and payload are not examined. Unlike in ParseBytes, the command id is
  // tested before the status.
  auto r = DoTransaction(command, std::move(payload));
  if (r->command != command && r->command != protocol::kNoop) ThrowClient(client_error::invalid_cmd_id);
  if (r->status != 0) throw client_exception(DaemonCode(r->status));
}

// ------------------------------------------------------------ construction

Client::Impl::Impl(const std::string& ip, std::uint16_t port)
    : socket_(io_), watchdog_(io_), runner_(io_, [this](std::exception_ptr e) { OnNetworkThreadFailure(e); }) {
  // Numeric addresses only: no name lookup.
  endpoint_ = asio::ip::tcp::endpoint(asio::ip::make_address(ip), port);
  // Await works inside the constructor because runner_, the last member, has already started the
  // thread. If the connect or the version check throws, runner_ is destroyed first, which stops
  // and joins the thread.
  Await<bool>([this](Completion<bool> done) {
    socket_.async_connect(endpoint_, [done](const std::error_code& ec) {
      bool connected = !ec;
      done(ec, std::move(connected));
    });
  });
  CheckDaemonVersion();
}

void Client::Impl::CheckDaemonVersion() {
  constexpr const char* kNoVersion = "GetArray call failed: is the TKM-daemon running?";
  // An exchange that fails (a time-out, a closed connection, a broken frame)
  // is reported as what it is; only a daemon that answers without a version
  // inside the window is an incompatible one.
  PayloadWriter w;
  w.put(kVersionArray.id);
  std::unique_ptr<Response> reply;
  try {
    // Parsing is kept out of this try block, so that a failed exchange is rethrown with its own
    // code and not turned into incompatible_daemon.
    reply = DoTransaction(protocol::kGetArray, w.take());
  } catch (const client_exception&) {
    std::cout << kNoVersion << std::endl;
    throw;
  }
  bool fits = false;
  try {
    const Array<std::int32_t> v = ParseGetArrayResponse(*reply, kVersionArray);
    // Version 2.10.0 gives 2 * 10000 + 10 * 100 + 0 = 21000, and both ends of the window are
    // accepted. The 64-bit arithmetic cannot overflow with 32-bit elements. With fewer than three
    // elements, as after a reply with command id 0, fits stays false.
    if (v.data.size() >= 3) {
      const std::int64_t number =
          std::int64_t{v.data[0]} * 10000 + std::int64_t{v.data[1]} * 100 + std::int64_t{v.data[2]};
      fits = number >= protocol::kOldestDaemon && number <= protocol::kNewestDaemon;
    }
  } catch (const client_exception&) {
    // The daemon refused the array: it has no version of ours.
  }
  if (!fits) {
    std::cout << kNoVersion << std::endl;
    ThrowClient(client_error::incompatible_daemon);
  }
}

Client::Impl::~Impl() = default;

// ------------------------------------------------------------ operations

std::error_code Client::Impl::NOOP() { return DaemonCode(DoTransaction(protocol::kNoop, {})->status); }

// Sets the pattern for the typed operations: the order of the put calls is the request's wire
// layout, and the field types give the widths. A daemon error comes back in the tuple, while a
// failed exchange or a malformed reply throws.
std::tuple<std::error_code, GetPalletResponse> Client::Impl::GetPallet(const GetPalletRequest& req) {
  PayloadWriter w;
  w.put(req.pallet_type).put(req.value).put(req.option);
  return ParseGetPalletResponse(*DoTransaction(protocol::kGetPallet, w.take()));
}

std::tuple<std::error_code, GetPPDResponse> Client::Impl::GetPPD(const GetPPDRequest& req) {
  PayloadWriter w;
  w.put(req.pallet_type).put(req.value0).put(req.value1).put(req.option0).put(req.option1);
  return ParseGetPPDResponse(*DoTransaction(protocol::kGetPPD, w.take()));
}

std::tuple<std::error_code, GetRackResponse> Client::Impl::GetRack(const GetRackRequest& req) {
  PayloadWriter w;
  w.put(req.option0).put(req.option1).put(req.option2).put(req.values).put(req.option3);
  return ParseGetRackResponse(*DoTransaction(protocol::kGetRack, w.take()));
}

std::tuple<std::error_code, VolCheckResponse> Client::Impl::VolCheck(const VolCheckRequest& req) {
  PayloadWriter w;
  w.put(req.values).put(req.option);
  return ParseVolCheckResponse(*DoTransaction(protocol::kVolCheck, w.take()));
}

void Client::Impl::SaveReferenceForks() { DoStatusOnly(protocol::kSaveReferenceForks); }

CalibCheckResponse Client::Impl::CalibCheck() {
  // There is no command of its own for this check; the result is read as an ordinary array.
  const Array<float> a = GetArray(kCalibCheckArray);
  constexpr std::array<std::uint32_t, 4> kSixFloats{6, 1, 1, 5};
  CalibCheckResponse response;
  // The header must match in all four words. The size comparison also keeps std::copy within
  // response.values.
  if (a.header != kSixFloats || a.data.size() != response.values.size()) ThrowClient(client_error::malformed_payload);
  std::copy(a.data.begin(), a.data.end(), response.values.begin());
  return response;
}

std::unique_ptr<std::vector<std::uint8_t>> Client::Impl::GetDiagnostics() {
  // Makes four exchanges, each with its own watchdog, so with a period of 10000 ms the call can
  // take about 40 s. If one of them throws, the arrays gathered so far are discarded. The four ids
  // must differ, as SerializeArray refuses duplicates.
  Diagnostics diagnostics;
  diagnostics.SerializeArray(GetArray(kDiagnosticsArray0));
  diagnostics.SerializeArray(GetArray(kDiagnosticsArray35));
  diagnostics.SerializeArray(GetArray(kVersionArray));
  diagnostics.SerializeArray(GetArray(kDiagnosticsArray70));
  return diagnostics.DetachSerializedBuffer();
}

std::string Client::Impl::GetConfig() { return ParseGetConfigResponse(*DoTransaction(protocol::kGetConfig, {})); }

void Client::Impl::SetConfig(const std::string& config) {
  // The text is sent as it is, with neither length nor terminator; an empty configuration gives an
  // empty payload.
  DoStatusOnly(protocol::kSetConfig, std::vector<std::uint8_t>(config.begin(), config.end()));
}

void Client::Impl::SaveConfig() { DoStatusOnly(protocol::kSaveConfig); }
void Client::Impl::ResetConfig() { DoStatusOnly(protocol::kResetConfig); }

void Client::Impl::SaveExtrinsics(const SaveExtrinsicsRequest& req) {
  PayloadWriter w;
  w.put(req.x).put(req.y).put(req.z).put(req.roll).put(req.pitch).put(req.yaw);
  DoStatusOnly(protocol::kSaveExtrinsics, w.take());
}

std::tuple<std::error_code, ComputeAndSaveExtrinsicsResponse> Client::Impl::ComputeAndSaveExtrinsics(
    const ComputeAndSaveExtrinsicsRequest& req) {
  PayloadWriter w;
  w.put(req.depth).put(req.x).put(req.y).put(req.z).put(req.roll).put(req.pitch).put(req.yaw);
  return ParseComputeAndSaveExtrinsicsResponse(*DoTransaction(protocol::kComputeAndSaveExtrinsics, w.take()));
}

void Client::Impl::ClearExtrinsics() { DoStatusOnly(protocol::kClearExtrinsics); }

std::tuple<std::error_code, DLCEResponse> Client::Impl::GetDLCE(const DLCERequest& req) {
  PayloadWriter w;
  w.put(req.option).put(req.values).put(req.param);
  return ParseDLCEResponse(*DoTransaction(protocol::kGetDLCE, w.take()));
}

std::unique_ptr<std::vector<std::uint8_t>> Client::Impl::GetLog() {
  return ParseGetLogResponse(*DoTransaction(protocol::kGetLog, {}));
}

void Client::Impl::ClearLog() { DoStatusOnly(protocol::kClearLog); }

std::string Client::Impl::GetStats() { return ParseGetStatsResponse(*DoTransaction(protocol::kGetStats, {})); }

void Client::Impl::ClearStats() { DoStatusOnly(protocol::kClearStats); }
void Client::Impl::LogLatestFrame() { DoStatusOnly(protocol::kLogLatestFrame); }

// The request carries the id but not the element type. T alone decides how the reply's bytes are
// split, so it must match what the daemon stores under that id.
template <class T>
Array<T> Client::Impl::GetArray(const ArrayId<T>& id) {
  PayloadWriter w;
  w.put(id.id);
  return ParseGetArrayResponse(*DoTransaction(protocol::kGetArray, w.take()), id);
}

// ------------------------------------------------------------ reply parsing

std::tuple<std::error_code, GetPalletResponse> Client::Impl::ParseGetPalletResponse(const Response& r) {
  // The expected length counts the footer too; the decoder stops after the values and leaves the
  // footer unread. The same holds for the other typed replies.
  return ParseTyped<GetPalletResponse>(r, protocol::kGetPallet, 62, r.status == 0,
                                       [&](GetPalletResponse& out) { PayloadReader(r.payload).get(out.values); });
}

std::tuple<std::error_code, GetPPDResponse> Client::Impl::ParseGetPPDResponse(const Response& r) {
  return ParseTyped<GetPPDResponse>(r, protocol::kGetPPD, 98, r.status == 0, [&](GetPPDResponse& out) {
    PayloadReader in(r.payload);
    in.get(out.values);
    in.get(out.result);
  });
}

std::tuple<std::error_code, GetRackResponse> Client::Impl::ParseGetRackResponse(const Response& r) {
  return ParseTyped<GetRackResponse>(r, protocol::kGetRack, 43, r.status == 0, [&](GetRackResponse& out) {
    PayloadReader in(r.payload);
    // The gap lies between the first value and the rest, so the loop starts at 1; reading the
    // whole array in one get would take values[1] from the gap.
    in.get(out.values[0]);
    in.skip(4);  // not part of the record
    for (std::size_t i = 1; i < out.values.size(); ++i) in.get(out.values[i]);
    in.get(out.flag);
    in.get(out.result);
  });
}

std::tuple<std::error_code, VolCheckResponse> Client::Impl::ParseVolCheckResponse(const Response& r) {
  // An obstacle in the drop volume is a result, not a failure.
  const bool success = r.status == 0 || static_cast<std::int32_t>(r.status) ==
                                            static_cast<std::int32_t>(daemon_error::obstacle_in_drop_volume);
  // With the obstacle status the length is enforced and the values are decoded, as for status 0,
  // but the returned code is still the obstacle error. Callers have to look at the response even
  // though the code is set.
  return ParseTyped<VolCheckResponse>(r, protocol::kVolCheck, 14, success, [&](VolCheckResponse& out) {
    PayloadReader in(r.payload);
    in.get(out.value);
    in.get(out.result);
  });
}

std::tuple<std::error_code, ComputeAndSaveExtrinsicsResponse> Client::Impl::ParseComputeAndSaveExtrinsicsResponse(
    const Response& r) {
  return ParseTyped<ComputeAndSaveExtrinsicsResponse>(
      r, protocol::kComputeAndSaveExtrinsics, 30, r.status == 0, [&](ComputeAndSaveExtrinsicsResponse& out) {
        PayloadReader in(r.payload);
        // The order of the list is the order of the fields on the wire.
        for (float* f : {&out.x, &out.y, &out.z, &out.roll, &out.pitch, &out.yaw}) in.get(*f);
      });
}

std::tuple<std::error_code, DLCEResponse> Client::Impl::ParseDLCEResponse(const Response& r) {
  return ParseTyped<DLCEResponse>(r, protocol::kGetDLCE, 50, r.status == 0, [&](DLCEResponse& out) {
    PayloadReader in(r.payload);
    in.get(out.values);
    in.get(out.result);
  });
}

std::string Client::Impl::ParseGetConfigResponse(const Response& r) {
  const auto bytes = ParseBytes(r, protocol::kGetConfig);
  return {bytes.begin(), bytes.end()};
}

std::string Client::Impl::ParseGetStatsResponse(const Response& r) {
  const auto bytes = ParseBytes(r, protocol::kGetStats);
  return {bytes.begin(), bytes.end()};
}

std::unique_ptr<std::vector<std::uint8_t>> Client::Impl::ParseGetLogResponse(const Response& r) {
  return std::make_unique<std::vector<std::uint8_t>>(ParseBytes(r, protocol::kGetLog));
}

// Order matters here: a nonzero status throws before the command id is looked at, and a reply with
// command id 0 yields an array with the requested id and no elements.
template <class T>
Array<T> Client::Impl::ParseGetArrayResponse(const Response& r, const ArrayId<T>& id) {
  constexpr std::uint32_t kEmptyArrayLength = 16 + sizeof(protocol::kStopMark);
  Array<T> array(id);
  if (r.status != 0) throw client_exception(DaemonCode(r.status));
  if (r.command == protocol::kNoop) return array;
  if (r.command != protocol::kGetArray) throw std::system_error(make_error_code(client_error::invalid_cmd_id));
  // Also protects the unsigned subtraction below, which would wrap to a huge element count for a
  // shorter reply.
  if (r.length < kEmptyArrayLength) throw std::system_error(make_error_code(client_error::wrong_payload_size));
  PayloadReader in(r.payload);
  in.get(array.header);
  // The element count comes from the length, not from the header. For std::int32_t, 12 data bytes
  // give 3 elements; 13 also give 3, as the division rounds down.
  array.data.resize((r.length - kEmptyArrayLength) / sizeof(T));
  for (T& element : array.data) in.get(element);
  return array;
}

// ------------------------------------------------------------ the front

Client::Client(const std::string& ip, std::uint16_t port) : impl_(std::make_unique<Impl>(ip, port)) {}
// Defined where Impl is a complete type. Destruction stops the network thread and waits for a
// handler running there to return.
Client::~Client() = default;

// The front adds no checks or error handling: codes and exceptions from Impl pass through
// unchanged.
std::error_code Client::NOOP() { return impl_->NOOP(); }
std::tuple<std::error_code, GetPalletResponse> Client::GetPallet(const GetPalletRequest& req) {
  return impl_->GetPallet(req);
}
std::tuple<std::error_code, GetPPDResponse> Client::GetPPD(const GetPPDRequest& req) { return impl_->GetPPD(req); }
std::tuple<std::error_code, GetRackResponse> Client::GetRack(const GetRackRequest& req) { return impl_->GetRack(req); }
std::tuple<std::error_code, VolCheckResponse> Client::VolCheck(const VolCheckRequest& req) {
  return impl_->VolCheck(req);
}
void Client::SaveReferenceForks() { impl_->SaveReferenceForks(); }
CalibCheckResponse Client::CalibCheck() { return impl_->CalibCheck(); }
std::unique_ptr<std::vector<std::uint8_t>> Client::GetDiagnostics() { return impl_->GetDiagnostics(); }
std::string Client::GetConfig() { return impl_->GetConfig(); }
void Client::SetConfig(const std::string& config) { impl_->SetConfig(config); }
void Client::SaveConfig() { impl_->SaveConfig(); }
void Client::ResetConfig() { impl_->ResetConfig(); }
void Client::SaveExtrinsics(const SaveExtrinsicsRequest& req) { impl_->SaveExtrinsics(req); }
std::tuple<std::error_code, ComputeAndSaveExtrinsicsResponse> Client::ComputeAndSaveExtrinsics(
    const ComputeAndSaveExtrinsicsRequest& req) {
  return impl_->ComputeAndSaveExtrinsics(req);
}
void Client::ClearExtrinsics() { impl_->ClearExtrinsics(); }
std::tuple<std::error_code, DLCEResponse> Client::GetDLCE(const DLCERequest& req) { return impl_->GetDLCE(req); }
std::unique_ptr<std::vector<std::uint8_t>> Client::GetLog() { return impl_->GetLog(); }
void Client::ClearLog() { impl_->ClearLog(); }
std::string Client::GetStats() { return impl_->GetStats(); }
void Client::ClearStats() { impl_->ClearStats(); }
void Client::LogLatestFrame() { impl_->LogLatestFrame(); }

// The body is visible in this source file alone, so a type missing from the instantiations below
// compiles in a caller but fails to link.
template <class T>
Array<T> Client::GetArray(const ArrayId<T>& id) {
  return impl_->GetArray(id);
}

// Signed and unsigned elements of one width are read alike.
template Array<std::int8_t> Client::GetArray(const ArrayId<std::int8_t>&);
template Array<std::uint8_t> Client::GetArray(const ArrayId<std::uint8_t>&);
template Array<std::int16_t> Client::GetArray(const ArrayId<std::int16_t>&);
template Array<std::uint16_t> Client::GetArray(const ArrayId<std::uint16_t>&);
template Array<std::int32_t> Client::GetArray(const ArrayId<std::int32_t>&);
template Array<float> Client::GetArray(const ArrayId<float>&);
template Array<double> Client::GetArray(const ArrayId<double>&);

}  // namespace tkm
