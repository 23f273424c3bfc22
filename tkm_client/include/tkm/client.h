// Client of the pallet-detection daemon on the camera. One object is one TCP
// connection; every operation is one blocking request/reply exchange, bounded
// by a watchdog. One client is used by one thread at a time; clients are
// independent of each other.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "tkm/diagnostics.h"
#include "tkm/err.h"
#include "tkm/records.h"

namespace tkm {

class Client final {
 public:
  // Connects to the daemon at the numeric IPv4 or IPv6 address ip and checks
  // its version. Throws std::system_error for a text that is no address and
  // client_exception when the daemon cannot be reached or does not fit.
  Client(const std::string& ip, std::uint16_t port);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The slot order of these operations is part of the library's interface.
  virtual std::error_code NOOP();
  virtual std::tuple<std::error_code, GetPalletResponse> GetPallet(const GetPalletRequest& req);
  virtual std::tuple<std::error_code, GetPPDResponse> GetPPD(const GetPPDRequest& req);
  virtual std::tuple<std::error_code, GetRackResponse> GetRack(const GetRackRequest& req);
  virtual std::tuple<std::error_code, VolCheckResponse> VolCheck(const VolCheckRequest& req);
  virtual void SaveReferenceForks();
  virtual CalibCheckResponse CalibCheck();
  virtual std::unique_ptr<std::vector<std::uint8_t>> GetDiagnostics();
  virtual std::string GetConfig();
  virtual void SetConfig(const std::string& config);
  virtual void SaveConfig();
  virtual void ResetConfig();
  virtual void SaveExtrinsics(const SaveExtrinsicsRequest& req);
  virtual std::tuple<std::error_code, ComputeAndSaveExtrinsicsResponse> ComputeAndSaveExtrinsics(
      const ComputeAndSaveExtrinsicsRequest& req);
  virtual void ClearExtrinsics();
  virtual std::tuple<std::error_code, DLCEResponse> GetDLCE(const DLCERequest& req);
  virtual std::unique_ptr<std::vector<std::uint8_t>> GetLog();
  virtual void ClearLog();
  virtual std::string GetStats();
  virtual void ClearStats();
  virtual void LogLatestFrame();

  // Reads one daemon array. A daemon refusal throws client_exception; a reply
  // with another command id or shorter than an array header throws
  // std::system_error.
  template <class T>
  Array<T> GetArray(const ArrayId<T>& id);

  class Impl;

 private:
  friend struct ClientTesting;
  std::unique_ptr<Impl> impl_;
};

extern template Array<std::int8_t> Client::GetArray(const ArrayId<std::int8_t>&);
extern template Array<std::uint8_t> Client::GetArray(const ArrayId<std::uint8_t>&);
extern template Array<std::int16_t> Client::GetArray(const ArrayId<std::int16_t>&);
extern template Array<std::uint16_t> Client::GetArray(const ArrayId<std::uint16_t>&);
extern template Array<std::int32_t> Client::GetArray(const ArrayId<std::int32_t>&);
extern template Array<float> Client::GetArray(const ArrayId<float>&);
extern template Array<double> Client::GetArray(const ArrayId<double>&);

}  // namespace tkm
