// One request/reply exchange with the daemon, run on the client's network
// thread.
#pragma once

#include <array>
#include <asio.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

namespace tkm {

class Transaction : public std::enable_shared_from_this<Transaction> {
 public:
  struct TransactionResponse {
    std::uint32_t command = 0;
    std::uint32_t status = 0;           // a signed daemon code as sent
    std::uint32_t length = 0;           // rest length: payload and footer
    std::vector<std::uint8_t> payload;  // the rest bytes, footer included
  };
  using Callback = std::function<void(const std::error_code&, std::unique_ptr<TransactionResponse>&&)>;

  Transaction(asio::ip::tcp::socket& socket, std::uint32_t command, std::vector<std::uint8_t>&& payload);

  // Writes the framed request and reads one reply; callback gets the outcome.
  // Must run on the network thread.
  void ExecuteAsync(Callback callback);

 private:
  void AddHeaderAndFooterToCmdBuffer();
  void HandleWrite(const std::error_code& ec);
  void HandleReadHeader(const std::error_code& ec, std::size_t n);
  void HandleReadPayloadAndStopSeq(const std::error_code& ec, std::size_t n);
  void ReceiveMissing(std::uint8_t* buffer, void (Transaction::*handler)(const std::error_code&, std::size_t));
  void Terminate(const std::error_code& ec);

  asio::ip::tcp::socket& socket_;
  Callback callback_;
  std::uint32_t command_;
  std::vector<std::uint8_t> cmd_buffer_;
  std::array<std::uint8_t, 16> reply_header_{};
  std::vector<std::uint8_t> reply_buffer_;  // the rest bytes, footer included
  std::uint32_t received_ = 0;
  std::uint32_t expected_ = 0;
  std::uint32_t announced_ = 0;
};

}  // namespace tkm
