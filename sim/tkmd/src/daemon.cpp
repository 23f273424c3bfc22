/*
 * Serves a framed big-endian request protocol over TCP from an in-memory model, and can spoil its
 * replies on demand. State holds the model, the faults and the record of requests behind one
 * mutex; Server holds the acceptor and the single thread that runs all network handlers. Each
 * connection becomes a Session that loops: read a frame, record it, let State::Handle build the
 * reply, apply a matching fault, send, then read again. Daemon's setters and getters take the same
 * mutex, so they can be used while clients are connected. State outlives the Server, so its
 * contents survive stop() and a later start().
 */
#include "tkmd/daemon.h"

#include <asio.hpp>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace tkmd {
namespace {

// The sim writes its own big-endian fields rather than borrowing the
// client's, so that a byte-order mistake in one cannot hide in the other.
void PutBE(std::vector<std::uint8_t>& out, std::uint64_t bits, int size) {
  // Highest byte first: 0x1234 with size 2 pushes 0x12, then 0x34. Bits above size bytes are
  // dropped.
  for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}
void PutU8(std::vector<std::uint8_t>& out, std::uint8_t v) { out.push_back(v); }
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) { PutBE(out, v, 4); }
void PutI32(std::vector<std::uint8_t>& out, std::int32_t v) { PutBE(out, static_cast<std::uint32_t>(v), 4); }
void PutF32(std::vector<std::uint8_t>& out, float v) { PutBE(out, std::bit_cast<std::uint32_t>(v), 4); }

// Reads byte by byte, so p needs no alignment, which the odd offsets in Handle rely on. The length
// is not checked here; callers must have done so.
std::uint64_t GetBE(const std::uint8_t* p, int size) {
  std::uint64_t v = 0;
  for (int i = 0; i < size; ++i) v = (v << 8) | p[i];
  return v;
}
std::uint32_t GetU32(const std::uint8_t* p) { return static_cast<std::uint32_t>(GetBE(p, 4)); }
std::int32_t GetI32(const std::uint8_t* p) { return static_cast<std::int32_t>(GetU32(p)); }
std::uint16_t GetU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(GetBE(p, 2)); }
float GetF32(const std::uint8_t* p) { return std::bit_cast<float>(GetU32(p)); }

constexpr std::uint8_t kStart[4] = {'s', 't', 'a', 'r'};
constexpr std::uint8_t kStop[6] = {'s', 't', 'o', 'p', '\r', '\n'};
// Bounds the length a client may announce, since the body buffer is allocated from it before the
// bytes arrive.
constexpr std::uint32_t kMaxRequestPayload = 16u << 20;

// Daemon status codes the simulation answers with.
constexpr std::int32_t kBadRequest = -1000;
constexpr std::int32_t kUnsupportedPallet = -1001;
constexpr std::int32_t kBadHeader = -1016;
constexpr std::int32_t kBadFooter = -1017;
constexpr std::int32_t kUnknownCommand = -1018;
constexpr std::int32_t kInvalidArrayId = -1020;
constexpr std::int32_t kObstacle = -1040;

constexpr std::uint32_t kCalibCheckId = 23;
constexpr std::uint32_t kVersionId = 69;
constexpr std::uint32_t kStoredExtrinsicsId = 78;

// The header is three extents and the ElementType value. Nothing compares it with the size of
// elements.
struct ArrayModel {
  std::array<std::uint32_t, 4> header{};
  std::vector<std::uint8_t> elements;  // big-endian
};

// Kept unframed so that a fault can still change command, status or payload before Frame computes
// the length.
struct Reply {
  std::uint32_t command = 0;
  std::int32_t status = 0;
  std::vector<std::uint8_t> payload;
};

ElementType TypeOfArray(std::uint32_t id) {
  switch (id) {
    case 4:
    case 38:
      return ElementType::i16;
    case 16:
    case 20:
    case 21:
    case 56:
    case 57:
    case 58:
    case 59:
    case 60:
    case 63:
    case 74:
    case 77:
      return ElementType::u8;
    case 35:
      return ElementType::u16;
    case 69:
      return ElementType::i32;
    default:
      return ElementType::f32;
  }
}

bool ArrayDefined(std::uint32_t id) { return id <= 81 && id != 7 && id != 8 && id != 9 && id != 19; }

}  // namespace

// The mutex guards every other member. It is not recursive: Handle and TakeFault lock it
// themselves, while SetVersionLocked expects the caller to hold it.
struct Daemon::State {
  mutable std::mutex mutex;
  std::map<std::uint32_t, ArrayModel> arrays;
  std::array<float, 14> pallet{};
  std::array<float, 6> calib_check{};
  // Empty means nothing is stored; array 78 is then answered with a first extent of 0 and no
  // elements.
  std::optional<std::array<float, 6>> extrinsics;
  bool obstacle = false;
  bool reference_forks = false;
  std::string config = DefaultConfig();
  std::string saved_config = DefaultConfig();
  std::string log = "daemon started\n";
  // Requests handled per command ID, unknown IDs included.
  std::map<std::uint32_t, std::uint64_t> counts;
  // Keyed by command ID, with kAnyCommand as the fallback entry.
  std::map<std::uint32_t, Fault> faults;
  std::vector<std::vector<std::uint8_t>> requests;
  std::size_t connections = 0;

  State() {
    for (std::uint32_t id = 0; id <= 81; ++id) {
      if (!ArrayDefined(id)) continue;
      const ElementType type = TypeOfArray(id);
      ArrayModel a;
      if (type == ElementType::f32) {
        a.header = {6, 1, 1, static_cast<std::uint32_t>(type)};
        // Values start at the ID, so array 10 holds 10.0, 10.25 and so on up to 11.25, which shows
        // which array was served.
        for (int i = 0; i < 6; ++i) PutF32(a.elements, static_cast<float>(id) + 0.25f * i);
      } else {
        // The width of 2 covers both i16 and u16.
        const int width = type == ElementType::u8 ? 1 : type == ElementType::i32 ? 4 : 2;
        a.header = {4, 1, 1, static_cast<std::uint32_t>(type)};
        for (int i = 0; i < 4; ++i) PutBE(a.elements, id + i, width);
      }
      arrays[id] = std::move(a);
    }
    // Handle builds these two from other members before it looks in the map, so seeded entries
    // would go unused.
    arrays.erase(kStoredExtrinsicsId);  // follows the stored extrinsics
    arrays.erase(kCalibCheckId);        // follows calib_check
    SetVersionLocked(2, 10, 0);
    for (std::size_t i = 0; i < pallet.size(); ++i) pallet[i] = 0.5f + static_cast<float>(i);
    calib_check = {0.01f, -0.02f, 0.03f, 0.1f, -0.2f, 0.3f};
  }

  // The constructor may call this without the lock because no other thread can see the object yet.
  void SetVersionLocked(std::int32_t major, std::int32_t minor, std::int32_t patch) {
    ArrayModel a;
    a.header = {3, 1, 1, static_cast<std::uint32_t>(ElementType::i32)};
    for (std::int32_t v : {major, minor, patch}) PutI32(a.elements, v);
    arrays[kVersionId] = std::move(a);
  }

  // A fault for the exact command wins over the one for kAnyCommand. The copy stays usable after
  // the lock is released, and a fault marked once is erased as it is taken, so the next such
  // request falls back to the general fault, if there is one.
  std::optional<Fault> TakeFault(std::uint32_t command) {
    std::lock_guard lock(mutex);
    auto it = faults.find(command);
    if (it == faults.end()) it = faults.find(kAnyCommand);
    if (it == faults.end()) return std::nullopt;
    Fault f = it->second;
    if (f.once) faults.erase(it);
    return f;
  }

  // Holds the lock throughout, so a reply never mixes two states of the model. The request is
  // counted before its payload is checked, so refused ones count too.
  Reply Handle(std::uint32_t command, const std::vector<std::uint8_t>& in) {
    std::lock_guard lock(mutex);
    ++counts[command];
    Reply r;
    r.command = command;
    auto& out = r.payload;
    // Demands the exact payload size, which is what keeps the fixed offsets read below inside the
    // buffer.
    auto need = [&](std::size_t size) {
      if (in.size() == size) return true;
      r.status = kBadRequest;
      return false;
    };
    switch (command) {
      case 0:
        break;
      case 1:  // GetPallet
        if (!need(7)) break;
        // Only the leading 16-bit type is examined: 0 to 10 are accepted, and the other five bytes
        // are ignored.
        if (GetU16(in.data()) > 10) {
          r.status = kUnsupportedPallet;
          break;
        }
        for (float f : pallet) PutF32(out, f);
        break;
      case 2: {  // GetArray
        if (!need(4)) break;
        const std::uint32_t id = GetU32(in.data());
        ArrayModel a;  // arrays that follow the model are built here
        // Points at the local array or at the map entry, which avoids copying stored elements; the
        // entry stays valid while the lock is held.
        const ArrayModel* found = &a;
        if (id == kStoredExtrinsicsId) {
          a.header = {extrinsics ? 6u : 0u, 1, 1, static_cast<std::uint32_t>(ElementType::f32)};
          if (extrinsics)
            for (float f : *extrinsics) PutF32(a.elements, f);
        } else if (id == kCalibCheckId) {
          a.header = {6, 1, 1, static_cast<std::uint32_t>(ElementType::f32)};
          for (float f : calib_check) PutF32(a.elements, f);
        } else if (auto it = arrays.find(id); it != arrays.end()) {
          found = &it->second;
        } else {
          r.status = kInvalidArrayId;
          break;
        }
        out.reserve(16 + found->elements.size());
        for (std::uint32_t h : found->header) PutU32(out, h);
        out.insert(out.end(), found->elements.begin(), found->elements.end());
        break;
      }
      case 3:
        reference_forks = true;
        break;
      case 4: {  // GetRack: values derived from the request so that every field is distinct
        if (!need(24)) break;
        float v[5];
        // The five floats sit at offsets 3, 7, 11, 15 and 19, between three leading bytes and the
        // last byte at 23.
        for (int i = 0; i < 5; ++i) v[i] = GetF32(in.data() + 3 + 4 * i);
        PutF32(out, v[0]);
        PutU32(out, 0xDEADBEEFu);  // bytes the client skips
        // Seven output floats come from five inputs: the index wraps, so i = 5 sends v[0] + 5 and
        // i = 6 sends v[1] + 6.
        for (int i = 1; i < 7; ++i) PutF32(out, v[i % 5] + static_cast<float>(i));
        PutU8(out, in[23]);
        // Leading bytes 1, 2 and 3 give -6, which also exercises a negative integer.
        PutI32(out, -(in[0] + in[1] + in[2]));
        break;
      }
      case 5: {  // VolCheck
        if (!need(25)) break;
        float sum = 0;
        for (int i = 0; i < 6; ++i) sum += GetF32(in.data() + 4 * i);
        PutF32(out, sum);
        PutI32(out, in[24]);
        // The payload is still sent with this status; the check after the switch exempts it.
        if (obstacle) r.status = kObstacle;
        break;
      }
      case 7:
        out.assign(config.begin(), config.end());
        break;
      case 8:
        // Takes the payload as it comes, with any length and no parsing. The saved copy changes
        // only with command 9.
        config.assign(in.begin(), in.end());
        break;
      case 9:
        saved_config = config;
        break;
      case 10:
        config = DefaultConfig();
        break;
      case 11: {
        if (!need(24)) break;
        std::array<float, 6> e;
        for (int i = 0; i < 6; ++i) e[i] = GetF32(in.data() + 4 * i);
        extrinsics = e;
        break;
      }
      case 12: {  // depth, x, y, z, roll, pitch, yaw -> x, y, z + depth, roll, pitch, yaw
        if (!need(28)) break;
        std::array<float, 6> e;
        // Skips the depth in the first four bytes, so e[2] is z; a depth of 1.0 and z of 2.0 store
        // 3.0.
        for (int i = 0; i < 6; ++i) e[i] = GetF32(in.data() + 4 + 4 * i);
        e[2] += GetF32(in.data());
        extrinsics = e;
        for (float f : e) PutF32(out, f);
        break;
      }
      case 13:
        extrinsics.reset();
        break;
      case 14: {  // GetDLCE
        if (!need(37)) break;
        // Byte 0 is followed by eight floats and an integer at offset 33. The floats return
        // doubled, then byte 0 and the integer return as floats, and last the integer plus one.
        for (int i = 0; i < 8; ++i) PutF32(out, 2.0f * GetF32(in.data() + 1 + 4 * i));
        PutF32(out, static_cast<float>(in[0]));
        PutF32(out, static_cast<float>(GetI32(in.data() + 33)));
        PutI32(out, GetI32(in.data() + 33) + 1);
        break;
      }
      case 15: {  // GetPPD
        if (!need(12)) break;
        const float v0 = GetF32(in.data() + 2), v1 = GetF32(in.data() + 6);
        // With v0 = 1 and v1 = 0.5 the 22 values run from 1.0 to 11.5.
        for (int i = 0; i < 22; ++i) PutF32(out, v0 + static_cast<float>(i) * v1);
        // Type 2 with final bytes 3 and 4 gives 234, so each input shows up in its own digit.
        PutI32(out, GetU16(in.data()) * 100 + in[10] * 10 + in[11]);
        break;
      }
      case 16:
        out.assign(log.begin(), log.end());
        break;
      case 17:
        log.clear();
        break;
      case 18: {
        // This request is already counted: right after command 19 the text reports one request,
        // for command 18.
        std::uint64_t total = 0;
        for (auto& [cmd, n] : counts) total += n;
        std::string text = "requests: " + std::to_string(total) + "\n";
        for (auto& [cmd, n] : counts) text += "command " + std::to_string(cmd) + ": " + std::to_string(n) + "\n";
        out.assign(text.begin(), text.end());
        break;
      }
      case 19:
        counts.clear();
        break;
      case 20:
        log += "latest frame logged\n";
        break;
      default:
        r.status = kUnknownCommand;
        break;
    }
    // An error reply carries no payload, whatever a case had written before it failed.
    if (r.status != 0 && r.status != kObstacle) out.clear();
    return r;
  }
};

// The listener and its thread, made by start() and gone with stop(): destroying
// the io_context destroys the pending handlers and with them the sessions.
struct Daemon::Server {
  // Declared before the acceptor, which is built on it and must be destroyed first.
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io};
  // Must be joined before the Server is destroyed, since destroying a joinable std::thread
  // terminates the program.
  std::thread thread;

  void Accept(State* state);
};

// Lives through the shared_ptr held by its pending handler; a handler that returns without
// starting another operation lets the session go. Only one operation is pending at a time, and all
// run on the server's thread, so its own members need no lock.
struct Daemon::Session : std::enable_shared_from_this<Daemon::Session> {
  Session(State* s, asio::ip::tcp::socket sock) : state(s), socket(std::move(sock)), timer(socket.get_executor()) {}

  State* state;  // outlives every session: sessions die with the server's io_context
  asio::ip::tcp::socket socket;
  asio::steady_timer timer;
  // Start marker, command and payload length, four bytes each.
  std::vector<std::uint8_t> header = std::vector<std::uint8_t>(12);
  std::vector<std::uint8_t> body;

  // The length in a request counts the payload alone, so the stop marker is added when sizing the
  // body: an announced 7 means 13 more bytes. A reply's length, in contrast, includes the marker.
  void ReadRequest() {
    auto self = shared_from_this();
    asio::async_read(socket, asio::buffer(header), [self](std::error_code ec, std::size_t) {
      if (ec) return;
      const std::uint32_t command = GetU32(self->header.data() + 4);
      const std::uint32_t n = GetU32(self->header.data() + 8);
      if (std::memcmp(self->header.data(), kStart, 4) != 0 || n > kMaxRequestPayload) {
        // The stream cannot be followed any further.
        self->Record(self->header);
        // Closes after the reply and takes no fault, so a fault marked once stays for a later
        // request.
        self->Send(Frame(command, kBadHeader, {}), std::nullopt, true);
        return;
      }
      self->body.assign(n + sizeof(kStop), 0);
      asio::async_read(self->socket, asio::buffer(self->body), [self, command](std::error_code ec2, std::size_t) {
        if (!ec2) self->OnRequest(command);
      });
    });
  }

  // Builds the frame before locking, so the mutex is held only for the push.
  void Record(const std::vector<std::uint8_t>& extra) {
    std::vector<std::uint8_t> frame(header);
    frame.insert(frame.end(), extra.begin(), extra.end());
    std::lock_guard lock(state->mutex);
    state->requests.push_back(std::move(frame));
  }

  void OnRequest(std::uint32_t command) {
    Record(body);
    // The body is always at least as long as the marker, because ReadRequest sized it that way.
    // The announced length was consumed in full, so the stream is still in step and the connection
    // stays open.
    if (std::memcmp(body.data() + body.size() - sizeof(kStop), kStop, sizeof(kStop)) != 0) {
      Send(Frame(command, kBadFooter, {}), state->TakeFault(command), false);
      return;
    }
    const std::vector<std::uint8_t> payload(body.begin(), body.end() - sizeof(kStop));
    // The command takes effect before any fault is looked up, so even a silenced or spoiled
    // request has changed the model.
    Reply r = state->Handle(command, payload);
    auto fault = state->TakeFault(command);
    std::vector<std::uint8_t> bytes;
    // Raw bytes replace the whole frame and skip the edits below, but delay, splitting and early
    // close still apply in Send.
    if (fault && fault->raw) {
      bytes = *fault->raw;
    } else {
      if (fault) {
        if (fault->command) r.command = *fault->command;
        if (fault->status) r.status = *fault->status;
        // Cuts or zero-pads the payload before framing, so the length field still agrees with it.
        if (fault->payload_size) r.payload.resize(*fault->payload_size, 0);
      }
      bytes = Frame(r.command, r.status, r.payload);
      if (fault) {
        // Patched after framing so that the announced length can disagree with the bytes sent.
        // Offset 12 follows the marker, command and status.
        if (fault->announced_length) {
          std::vector<std::uint8_t> length;
          PutU32(length, *fault->announced_length);
          std::copy(length.begin(), length.end(), bytes.begin() + 12);
        }
        if (fault->bad_start) std::memcpy(bytes.data(), "STAR", 4);
        if (fault->bad_end) std::memcpy(bytes.data() + bytes.size() - 6, "STOP\r\n", 6);
      }
    }
    Send(std::move(bytes), fault, false);
  }

  // Marker, command, status and rest length take 16 bytes, then come payload and stop marker. A
  // 56-byte payload announces 62 and makes a 78-byte frame.
  static std::vector<std::uint8_t> Frame(std::uint32_t command, std::int32_t status,
                                         const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> out;
    out.reserve(16 + payload.size() + sizeof(kStop));
    out.insert(out.end(), std::begin(kStart), std::end(kStart));
    PutU32(out, command);
    PutI32(out, status);
    PutU32(out, static_cast<std::uint32_t>(payload.size() + sizeof(kStop)));
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), std::begin(kStop), std::end(kStop));
    return out;
  }

  void Send(std::vector<std::uint8_t> bytes, std::optional<Fault> fault, bool close) {
    // Sends nothing but keeps serving, so the client's next request on this connection is still
    // read.
    if (fault && fault->silence) return ReadRequest();
    std::vector<std::size_t> pieces;
    if (fault) {
      // Acts only when it cuts the frame short: with a 22-byte reply, 10 sends ten bytes and
      // closes, while 22 changes nothing.
      if (fault->close_after && *fault->close_after < bytes.size()) {
        bytes.resize(*fault->close_after);
        close = true;
      }
      pieces = fault->chunks;
    }
    // Asio buffers only refer to memory, so the bytes are shared with the handlers until the last
    // write is done.
    auto data = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
    const auto gap = fault ? fault->chunk_gap : std::chrono::milliseconds(0);
    // Captures by value because the delay timer may run it after Send has returned.
    auto start = [self = shared_from_this(), data, pieces, gap, close] {
      self->SendPieces(data, 0, pieces, 0, gap, close);
    };
    if (fault && fault->delay.count() > 0) {
      timer.expires_after(fault->delay);
      timer.async_wait([start](std::error_code ec) {
        if (!ec) start();
      });
    } else {
      start();
    }
  }

  // Writes one piece, waits for the gap, then calls itself for the next. A 22-byte frame in pieces
  // of 8 goes out as 8, 8 and 6; once the list is used up, the rest goes in one write.
  void SendPieces(std::shared_ptr<std::vector<std::uint8_t>> data, std::size_t offset, std::vector<std::size_t> pieces,
                  std::size_t index, std::chrono::milliseconds gap, bool close) {
    const std::size_t left = data->size() - offset;
    const std::size_t size = index < pieces.size() ? std::min(pieces[index], left) : left;
    auto self = shared_from_this();
    asio::async_write(socket, asio::buffer(data->data() + offset, size),
                      [self, data, offset, size, pieces, index, gap, close](std::error_code ec, std::size_t) {
                        if (ec) return;
                        const std::size_t next = offset + size;
                        if (next >= data->size()) {
                          if (close) {
                            std::error_code ignored;
                            self->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
                            self->socket.close(ignored);
                            return;
                          }
                          // The next request is read only after the whole reply is written, so
                          // replies keep the order of the requests.
                          return self->ReadRequest();
                        }
                        self->timer.expires_after(gap);
                        self->timer.async_wait([self, data, next, pieces, index, gap, close](std::error_code e) {
                          if (!e) self->SendPieces(data, next, pieces, index + 1, gap, close);
                        });
                      });
  }
};

// Each accepted connection arms the next accept; an error ends the chain.
void Daemon::Server::Accept(State* state) {
  acceptor.async_accept([this, state](std::error_code ec, asio::ip::tcp::socket socket) {
    if (ec) return;
    {
      std::lock_guard lock(state->mutex);
      ++state->connections;
    }
    std::error_code ignored;
    // Without this, small pieces could be held back and merged, which would undo a split reply.
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    std::make_shared<Session>(state, std::move(socket))->ReadRequest();
    Accept(state);
  });
}

// Adds one fault to f and leaves f untouched when the text is refused. "status=-1016" passes, but
// "delay=-1" and "split=" do not.
bool ParseFault(std::string_view text, Fault& f) {
  const auto eq = text.find('=');
  const std::string_view key = text.substr(0, eq);
  long long v = 0;
  bool has_value = false;
  if (eq != std::string_view::npos && eq + 1 < text.size()) {
    // A string_view need not end in a null character, which strtoll requires, hence the copy.
    const std::string value(text.substr(eq + 1));
    char* end = nullptr;
    v = std::strtoll(value.c_str(), &end, 0);
    has_value = *end == '\0';
  }
  if (key == "silence")
    f.silence = true;
  else if (key == "bad-start")
    f.bad_start = true;
  else if (key == "bad-end")
    f.bad_end = true;
  else if (!has_value || (v < 0 && key != "status"))
    return false;
  else if (key == "delay")
    f.delay = std::chrono::milliseconds(v);
  else if (key == "split")
    f.chunks.assign(1u << 16, static_cast<std::size_t>(v));
  else if (key == "cmd")
    f.command = static_cast<std::uint32_t>(v);
  else if (key == "status")
    f.status = static_cast<std::int32_t>(v);
  else if (key == "length")
    f.announced_length = static_cast<std::uint32_t>(v);
  else if (key == "close-after")
    f.close_after = static_cast<std::size_t>(v);
  else
    return false;
  return true;
}

Daemon::Daemon() : Daemon(Options{}) {}

// With listen false the model can be prepared before any client connects, and start() opens the
// port later.
Daemon::Daemon(const Options& options, bool listen) : state_(std::make_unique<State>()), address_(options.address) {
  if (!listen) return;
  if (const std::error_code ec = Listen(options.port)) throw std::system_error(ec, "tkmd: listen");
}

// The server's thread and sessions use a plain pointer to State, so they must be gone before it is
// freed.
Daemon::~Daemon() {
  stop();
  state_.reset();
}

// Stores server_ only after every step has succeeded, so a failed attempt leaves the daemon
// stopped and can be repeated.
std::error_code Daemon::Listen(std::uint16_t port) {
  if (server_) return std::make_error_code(std::errc::device_or_resource_busy);
  std::error_code ec;
  // Accepts a literal IP address only; host names are not resolved.
  const asio::ip::address address = asio::ip::make_address(address_, ec);
  if (ec) return ec;
  const asio::ip::tcp::endpoint endpoint(address, port);
  auto server = std::make_unique<Server>();
  server->acceptor.open(endpoint.protocol(), ec);
  // Lets a restarted daemon bind a port whose old connections still linger. Each later step runs
  // only without an error, so the first one is reported.
  if (!ec) server->acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
  if (!ec) server->acceptor.bind(endpoint, ec);
  if (!ec) server->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return ec;
  // The accept must be pending before the thread starts, because run() returns at once when there
  // is no work.
  server->Accept(state_.get());
  // The raw pointer stays valid when server is moved, as only the ownership changes hands.
  server->thread = std::thread([s = server.get()] { s->io.run(); });
  server_ = std::move(server);
  return {};
}

bool Daemon::start(std::uint16_t port) {
  const std::error_code ec = Listen(port);
  // Values from the generic and system categories are passed on as errno; those from other
  // categories would mean something else there, so they become EINVAL.
  if (ec)
    errno = ec.category() == std::generic_category() || ec.category() == std::system_category() ? ec.value() : EINVAL;
  return !ec;
}

// Stops the loop, waits for the thread, then destroys the sessions while nothing else runs. Does
// nothing when not listening, and must not be called from the server's own thread, which cannot
// join itself.
void Daemon::stop() {
  if (!server_) return;
  server_->io.stop();
  server_->thread.join();
  server_.reset();
}

// Gives the port actually bound, also when 0 was requested, and 0 while not listening.
std::uint16_t Daemon::port() const {
  if (!server_) return 0;
  std::error_code ec;
  const auto endpoint = server_->acceptor.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

void Daemon::SetVersion(std::int32_t major, std::int32_t minor, std::int32_t patch) {
  std::lock_guard lock(state_->mutex);
  state_->SetVersionLocked(major, minor, patch);
}

// Stores header and elements unchecked, so they may disagree, and accepts IDs outside the seeded
// range. Command 2 answers IDs 23 and 78 without consulting this map.
void Daemon::SetArray(std::uint32_t id, const std::array<std::uint32_t, 4>& header,
                      std::vector<std::uint8_t> elements) {
  std::lock_guard lock(state_->mutex);
  state_->arrays[id] = ArrayModel{header, std::move(elements)};
}

void Daemon::SetFloatArray(std::uint32_t id, const std::vector<float>& values) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(4 * values.size());
  for (float f : values) PutF32(bytes, f);
  // Three values give the header 3, 1, 1 and twelve bytes. SetArray takes the lock, so it must not
  // be held here.
  SetArray(id, {static_cast<std::uint32_t>(values.size()), 1, 1, static_cast<std::uint32_t>(ElementType::f32)},
           std::move(bytes));
}

// Requests for the ID then get kInvalidArrayId; an absent ID is ignored.
void Daemon::RemoveArray(std::uint32_t id) {
  std::lock_guard lock(state_->mutex);
  state_->arrays.erase(id);
}

void Daemon::SetPallet(const std::array<float, 14>& values) {
  std::lock_guard lock(state_->mutex);
  state_->pallet = values;
}

void Daemon::SetObstacle(bool present) {
  std::lock_guard lock(state_->mutex);
  state_->obstacle = present;
}

void Daemon::SetLog(const std::string& log) {
  std::lock_guard lock(state_->mutex);
  state_->log = log;
}

std::string Daemon::Config() const {
  std::lock_guard lock(state_->mutex);
  return state_->config;
}

std::string Daemon::SavedConfig() const {
  std::lock_guard lock(state_->mutex);
  return state_->saved_config;
}

std::optional<std::array<float, 6>> Daemon::StoredExtrinsics() const {
  std::lock_guard lock(state_->mutex);
  return state_->extrinsics;
}

// An empty optional clears the stored values, as command 13 does.
void Daemon::SetStoredExtrinsics(const std::optional<std::array<float, 6>>& values) {
  std::lock_guard lock(state_->mutex);
  state_->extrinsics = values;
}

bool Daemon::ReferenceForksSaved() const {
  std::lock_guard lock(state_->mutex);
  return state_->reference_forks;
}

std::string Daemon::DefaultConfig() {
  return "pallet_types: 3\nheight_min: 0.05\nheight_max: 1.8\nyaw_tolerance: 5.0\n";
}

// Replaces an earlier fault for the same command instead of merging with it.
void Daemon::SetFault(std::uint32_t command, const Fault& fault) {
  std::lock_guard lock(state_->mutex);
  state_->faults[command] = fault;
}

void Daemon::ClearFaults() {
  std::lock_guard lock(state_->mutex);
  state_->faults.clear();
}

// Returns a copy made under the lock, so the caller can inspect it while more requests arrive.
std::vector<std::vector<std::uint8_t>> Daemon::Requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

// Counts every accepted connection, closed ones included, and is not reset by stop().
std::size_t Daemon::Connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

}  // namespace tkmd
