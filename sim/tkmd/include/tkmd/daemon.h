// A simulated pallet-detection daemon: serves the camera daemon's TCP
// protocol from a model of its arrays and state, with faults that tests (or a
// person at the command line) inject per command.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "simpeer/peer.h"

namespace tkmd {

// How to spoil the replies to one command (all fields optional).
struct Fault {
  bool silence = false;                           // read the request, never answer
  std::chrono::milliseconds delay{0};             // wait before answering
  std::vector<std::size_t> chunks;                // send the reply in pieces of these sizes, rest last
  std::chrono::milliseconds chunk_gap{5};         // pause between pieces
  std::optional<std::uint32_t> command;           // command id written into the reply
  std::optional<std::int32_t> status;             // status written into the reply
  std::optional<std::uint32_t> payload_size;      // cut or zero-pad the payload to this size
  std::optional<std::uint32_t> announced_length;  // rest length in the header, whatever follows
  bool bad_start = false;                         // "STAR" in place of the start mark
  bool bad_end = false;                           // "STOP\r\n" in place of the footer
  std::optional<std::size_t> close_after;         // close the connection after this many reply bytes
  std::optional<std::vector<std::uint8_t>> raw;   // send exactly these bytes as the reply
  bool once = false;                              // spoil only the next reply
};

inline constexpr std::uint32_t kAnyCommand = 0xFFFFFFFFu;

// Reads one fault word into fault: silence, delay=MS, split=N (pieces of N
// bytes), cmd=ID, status=CODE, length=L (announced rest length), bad-start,
// bad-end, close-after=N. False when the text is none of them.
bool ParseFault(std::string_view text, Fault& fault);

// Element type codes of the array header (5 is the daemon's code for float).
enum class ElementType : std::uint32_t { u8 = 1, i16 = 2, u16 = 3, i32 = 4, f32 = 5, f64 = 6 };

class Daemon : public simpeer::Peer {
 public:
  struct Options {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;  // 0: any free port
  };

  // Listens at once unless listen is false (start() then listens); throws
  // when it cannot.
  Daemon();
  explicit Daemon(const Options& options, bool listen = true);
  ~Daemon() override;
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Listens on the options' address at port (0: any free port).
  bool start(std::uint16_t port = 0) override;
  std::uint16_t port() const override;  // 0 while stopped
  // Closes every connection and the listener; the model and faults stay.
  void stop() override;

  // --- model
  void SetVersion(std::int32_t major, std::int32_t minor, std::int32_t patch);
  // An array as the daemon sends it: header words and big-endian element bytes.
  void SetArray(std::uint32_t id, const std::array<std::uint32_t, 4>& header, std::vector<std::uint8_t> elements);
  void SetFloatArray(std::uint32_t id, const std::vector<float>& values);
  void RemoveArray(std::uint32_t id);
  void SetPallet(const std::array<float, 14>& values);
  void SetObstacle(bool present);
  void SetLog(const std::string& log);
  std::string Config() const;
  std::string SavedConfig() const;
  std::optional<std::array<float, 6>> StoredExtrinsics() const;
  // As a camera reflash leaves them (nullopt) or as a calibration stored them.
  void SetStoredExtrinsics(const std::optional<std::array<float, 6>>& values);
  bool ReferenceForksSaved() const;
  static std::string DefaultConfig();

  // --- faults
  void SetFault(std::uint32_t command, const Fault& fault);
  void ClearFaults();

  // --- what arrived
  std::vector<std::vector<std::uint8_t>> Requests() const;  // every request frame, as received
  std::size_t Connections() const;                          // accepted so far

  struct State;
  struct Session;
  struct Server;

 private:
  std::error_code Listen(std::uint16_t port);
  std::unique_ptr<State> state_;
  std::unique_ptr<Server> server_;
  std::string address_;
};

}  // namespace tkmd
