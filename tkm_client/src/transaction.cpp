/*
 * Sends one framed request to the daemon and collects one framed reply, as a chain of asio
 * completion handlers. ExecuteAsync frames the payload and starts the write, then the handlers
 * read the fixed header and the announced rest, each starting the next step. An error or the
 * finished reply goes to Terminate, which calls the callback. The three counters carry the read
 * progress from one handler to the next.
 */
#include "transaction.h"

#include <algorithm>
#include <cstring>

#include "protocol.h"
#include "tkm/byte_order.h"
#include "tkm/err.h"

namespace tkm {

// The socket is held by reference, so it must outlive the handlers; the payload is taken over and
// framed in place.
Transaction::Transaction(asio::ip::tcp::socket& socket, std::uint32_t command, std::vector<std::uint8_t>&& payload)
    : socket_(socket), command_(command), cmd_buffer_(std::move(payload)) {}

// The object must already be owned by a shared_ptr, or shared_from_this throws.
void Transaction::ExecuteAsync(Callback callback) {
  callback_ = std::move(callback);
  AddHeaderAndFooterToCmdBuffer();
  // Handlers hold the exchange alive until the last of them has run.
  auto self = shared_from_this();
  asio::async_write(socket_, asio::buffer(cmd_buffer_),
                    [self](const std::error_code& ec, std::size_t) { self->HandleWrite(ec); });
}

// n is taken before the buffer grows, so it counts the payload alone: "ab" sends length 2 in a
// frame of 12 + 2 + 6 = 20 bytes.
void Transaction::AddHeaderAndFooterToCmdBuffer() {
  const auto n = static_cast<std::uint32_t>(cmd_buffer_.size());
  cmd_buffer_.insert(cmd_buffer_.begin(), protocol::kRequestHeaderSize, 0);
  cmd_buffer_.insert(cmd_buffer_.end(), std::begin(protocol::kStopMark), std::end(protocol::kStopMark));
  std::memcpy(cmd_buffer_.data(), protocol::kStartMark, sizeof(protocol::kStartMark));
  htonbuff<std::uint32_t>(command_, cmd_buffer_.data() + 4);
  htonbuff<std::uint32_t>(n, cmd_buffer_.data() + 8);
}

void Transaction::HandleWrite(const std::error_code& ec) {
  if (ec) return Terminate(ec);
  reply_buffer_.clear();
  received_ = 0;
  expected_ = protocol::kReplyHeaderSize;
  announced_ = 0;
  ReceiveMissing(reply_header_.data(), &Transaction::HandleReadHeader);
}

// Receives the bytes still expected into buffer, at the offset reached so far.
void Transaction::ReceiveMissing(std::uint8_t* buffer,
                                 void (Transaction::*handler)(const std::error_code&, std::size_t)) {
  auto self = shared_from_this();
  socket_.async_read_some(asio::buffer(buffer, expected_),
                          [self, handler](const std::error_code& ec, std::size_t n) { ((*self).*handler)(ec, n); });
}

void Transaction::HandleReadHeader(const std::error_code& ec, std::size_t n) {
  if (ec) return Terminate(ec);
  received_ += static_cast<std::uint32_t>(n);
  expected_ -= static_cast<std::uint32_t>(n);
  if (received_ < protocol::kReplyHeaderSize)
    return ReceiveMissing(reply_header_.data() + received_, &Transaction::HandleReadHeader);

  if (!std::equal(std::begin(protocol::kStartMark), std::end(protocol::kStartMark), reply_header_.begin()))
    return Terminate(make_error_code(client_error::malformed_header));
  announced_ = ntohval<std::uint32_t>(reply_header_.data() + 12);
  if (announced_ > protocol::kMaxReplyRestLength) return Terminate(make_error_code(client_error::wrong_payload_size));
  // With nothing to read, the payload handler is called directly and rejects the empty buffer for
  // its missing footer.
  if (announced_ == 0) return HandleReadPayloadAndStopSeq({}, 0);
  reply_buffer_.resize(announced_);
  expected_ = announced_;
  ReceiveMissing(reply_buffer_.data(), &Transaction::HandleReadPayloadAndStopSeq);
}

void Transaction::HandleReadPayloadAndStopSeq(const std::error_code& ec, std::size_t n) {
  if (ec) return Terminate(ec);
  received_ += static_cast<std::uint32_t>(n);
  expected_ -= static_cast<std::uint32_t>(n);
  // The offset is what has arrived of the rest: 62 announced with 42 still expected continues at
  // byte 20.
  if (expected_ > 0)
    return ReceiveMissing(reply_buffer_.data() + (announced_ - expected_), &Transaction::HandleReadPayloadAndStopSeq);

  // A rest length below 6 leaves header bytes in the footer's place, and
  // header bytes 10-15 can never read "stop\r\n": such a reply fails here.
  const bool footer_ok = reply_buffer_.size() >= sizeof(protocol::kStopMark) &&
                         std::equal(std::begin(protocol::kStopMark), std::end(protocol::kStopMark),
                                    reply_buffer_.end() - sizeof(protocol::kStopMark));
  Terminate(footer_ok ? std::error_code{} : make_error_code(client_error::malformed_footer));
}

// A daemon error status in an intact frame is no error here: ec stays empty and the status travels
// in the response.
void Transaction::Terminate(const std::error_code& ec) {
  // The callback is the last thing the exchange does: the caller may go on at once.
  auto callback = std::move(callback_);
  if (ec) return callback(ec, nullptr);
  auto response = std::make_unique<TransactionResponse>();
  response->command = ntohval<std::uint32_t>(reply_header_.data() + 4);
  response->status = ntohval<std::uint32_t>(reply_header_.data() + 8);
  response->length = announced_;
  response->payload = std::move(reply_buffer_);
  callback(ec, std::move(response));
}

}  // namespace tkm
