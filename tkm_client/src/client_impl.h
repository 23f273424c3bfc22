// The engine behind tkm::Client: an event loop on a network thread of the
// client's own, one exchange at a time, each bounded by the watchdog.
#pragma once

#include <asio.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "tkm/client.h"
#include "transaction.h"

namespace tkm {

class Client::Impl {
  friend struct ClientTesting;

 public:
  using Response = Transaction::TransactionResponse;

  Impl(const std::string& ip, std::uint16_t port);
  ~Impl();

  std::error_code NOOP();
  std::tuple<std::error_code, GetPalletResponse> GetPallet(const GetPalletRequest& req);
  std::tuple<std::error_code, GetPPDResponse> GetPPD(const GetPPDRequest& req);
  std::tuple<std::error_code, GetRackResponse> GetRack(const GetRackRequest& req);
  std::tuple<std::error_code, VolCheckResponse> VolCheck(const VolCheckRequest& req);
  void SaveReferenceForks();
  CalibCheckResponse CalibCheck();
  std::unique_ptr<std::vector<std::uint8_t>> GetDiagnostics();
  std::string GetConfig();
  void SetConfig(const std::string& config);
  void SaveConfig();
  void ResetConfig();
  void SaveExtrinsics(const SaveExtrinsicsRequest& req);
  std::tuple<std::error_code, ComputeAndSaveExtrinsicsResponse> ComputeAndSaveExtrinsics(
      const ComputeAndSaveExtrinsicsRequest& req);
  void ClearExtrinsics();
  std::tuple<std::error_code, DLCEResponse> GetDLCE(const DLCERequest& req);
  std::unique_ptr<std::vector<std::uint8_t>> GetLog();
  void ClearLog();
  std::string GetStats();
  void ClearStats();
  void LogLatestFrame();

  template <class T>
  Array<T> GetArray(const ArrayId<T>& id);

  // Runs fn on the network thread (tests use it to raise errors there).
  void Post(std::function<void()> fn);

 private:
  class IoServiceRunner {
   public:
    IoServiceRunner(asio::io_context& io, std::function<void(std::exception_ptr)> on_failure);
    ~IoServiceRunner();

   private:
    void Run();
    void Stop();

    asio::io_context& io_;
    std::function<void(std::exception_ptr)> on_failure_;
    std::unique_ptr<std::thread> thread_;
  };

  template <class R>
  using Completion = std::function<void(const std::error_code&, R&&)>;

  // Starts an operation on the network thread under the watchdog and blocks
  // until it completes; a failure is raised here as client_exception.
  template <class R>
  R Await(std::function<void(Completion<R>)> start);

  std::unique_ptr<Response> DoTransaction(std::uint32_t command, std::vector<std::uint8_t>&& payload);
  void DoStatusOnly(std::uint32_t command, std::vector<std::uint8_t>&& payload = {});

  // Closes the connection; the next exchange opens a new one first.
  void DropConnection();

  void StartWatchdogRelative(std::int64_t ms);
  void StopWatchdog();
  void WatchdogElapsed(const std::error_code& ec, std::uint64_t generation);

  void OnNetworkThreadFailure(std::exception_ptr error);
  void ThrowIfFailed();

  // Reply parsing; the replies come from outside and are checked here.
  static std::tuple<std::error_code, GetPalletResponse> ParseGetPalletResponse(const Response& r);
  static std::tuple<std::error_code, GetPPDResponse> ParseGetPPDResponse(const Response& r);
  static std::tuple<std::error_code, GetRackResponse> ParseGetRackResponse(const Response& r);
  static std::tuple<std::error_code, VolCheckResponse> ParseVolCheckResponse(const Response& r);
  static std::tuple<std::error_code, ComputeAndSaveExtrinsicsResponse> ParseComputeAndSaveExtrinsicsResponse(
      const Response& r);
  static std::tuple<std::error_code, DLCEResponse> ParseDLCEResponse(const Response& r);
  static std::string ParseGetConfigResponse(const Response& r);
  static std::string ParseGetStatsResponse(const Response& r);
  static std::unique_ptr<std::vector<std::uint8_t>> ParseGetLogResponse(const Response& r);
  template <class T>
  static Array<T> ParseGetArrayResponse(const Response& r, const ArrayId<T>& id);

  void CheckDaemonVersion();

  asio::io_context io_;
  asio::ip::tcp::endpoint endpoint_;
  asio::ip::tcp::socket socket_;
  asio::steady_timer watchdog_;

  // Network-thread state.
  bool watchdog_armed_ = false;
  std::uint64_t watchdog_generation_ = 0;
  std::function<void(const std::error_code&)> fail_pending_;
  bool reopen_ = false;  // the connection was dropped after a broken frame

  // An error raised on the network thread outside the handlers' own paths;
  // the pending and every later operation fail with it.
  std::mutex failure_mutex_;
  std::error_code failure_;

  // Last, so that the network thread is stopped and joined before anything
  // it touches is destroyed.
  IoServiceRunner runner_;
};

}  // namespace tkm
