#include "transaction.h"

#include <algorithm>
#include <cstring>

#include "protocol.h"
#include "tkm/byte_order.h"
#include "tkm/err.h"

namespace tkm {

Transaction::Transaction(asio::ip::tcp::socket& socket, std::uint32_t command,
                         std::vector<std::uint8_t>&& payload)
    : socket_(socket), command_(command), cmd_buffer_(std::move(payload)) {}

void Transaction::ExecuteAsync(Callback callback) {
  callback_ = std::move(callback);
  AddHeaderAndFooterToCmdBuffer();
  // Handlers hold the exchange alive until the last of them has run.
  auto self = shared_from_this();
  asio::async_write(socket_, asio::buffer(cmd_buffer_),
                    [self](const std::error_code& ec, std::size_t) { self->HandleWrite(ec); });
}

void Transaction::AddHeaderAndFooterToCmdBuffer() {
  const auto n = static_cast<std::uint32_t>(cmd_buffer_.size());
  cmd_buffer_.insert(cmd_buffer_.begin(), protocol::kRequestHeaderSize, 0);
  cmd_buffer_.insert(cmd_buffer_.end(), std::begin(protocol::kStopMark),
                     std::end(protocol::kStopMark));
  std::memcpy(cmd_buffer_.data(), protocol::kStartMark, sizeof(protocol::kStartMark));
  htonbuff<std::uint32_t>(command_, cmd_buffer_.data() + 4);
  htonbuff<std::uint32_t>(n, cmd_buffer_.data() + 8);
}

void Transaction::HandleWrite(const std::error_code& ec) {
  if (ec) return Terminate(ec);
  reply_buffer_.assign(protocol::kReplyHeaderSize, 0);
  received_ = 0;
  expected_ = protocol::kReplyHeaderSize;
  announced_ = 0;
  ReceiveMissing(&Transaction::HandleReadHeader);
}

void Transaction::ReceiveMissing(void (Transaction::*handler)(const std::error_code&,
                                                              std::size_t)) {
  auto self = shared_from_this();
  socket_.async_read_some(asio::buffer(reply_buffer_.data() + received_, expected_),
                          [self, handler](const std::error_code& ec, std::size_t n) {
                            ((*self).*handler)(ec, n);
                          });
}

void Transaction::HandleReadHeader(const std::error_code& ec, std::size_t n) {
  if (ec) return Terminate(ec);
  received_ += static_cast<std::uint32_t>(n);
  expected_ -= static_cast<std::uint32_t>(n);
  if (received_ < protocol::kReplyHeaderSize) return ReceiveMissing(&Transaction::HandleReadHeader);

  if (!std::equal(std::begin(protocol::kStartMark), std::end(protocol::kStartMark),
                  reply_buffer_.begin()))
    return Terminate(make_error_code(client_error::malformed_header));
  announced_ = ntohval<std::uint32_t>(reply_buffer_.data() + 12);
  if (announced_ > protocol::kMaxReplyRestLength)
    return Terminate(make_error_code(client_error::wrong_payload_size));
  if (announced_ == 0) return HandleReadPayloadAndStopSeq({}, 0);
  reply_buffer_.resize(protocol::kReplyHeaderSize + announced_);
  expected_ = announced_;
  ReceiveMissing(&Transaction::HandleReadPayloadAndStopSeq);
}

void Transaction::HandleReadPayloadAndStopSeq(const std::error_code& ec, std::size_t n) {
  if (ec) return Terminate(ec);
  received_ += static_cast<std::uint32_t>(n);
  expected_ -= static_cast<std::uint32_t>(n);
  if (expected_ > 0) return ReceiveMissing(&Transaction::HandleReadPayloadAndStopSeq);

  // With a rest length below 6 this compares header bytes, and fails.
  const bool footer_ok = std::equal(std::begin(protocol::kStopMark), std::end(protocol::kStopMark),
                                    reply_buffer_.end() - sizeof(protocol::kStopMark));
  Terminate(footer_ok ? std::error_code{} : make_error_code(client_error::malformed_footer));
}

void Transaction::Terminate(const std::error_code& ec) {
  // The callback is the last thing the exchange does: the caller may go on at once.
  auto callback = std::move(callback_);
  if (ec) return callback(ec, nullptr);
  auto response = std::make_unique<TransactionResponse>();
  response->command = ntohval<std::uint32_t>(reply_buffer_.data() + 4);
  response->status = ntohval<std::uint32_t>(reply_buffer_.data() + 8);
  response->length = announced_;
  response->payload.assign(reply_buffer_.begin() + protocol::kReplyHeaderSize, reply_buffer_.end());
  callback(ec, std::move(response));
}

}  // namespace tkm
