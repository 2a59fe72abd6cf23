/*
 * Plays the peer side of a connection from a FakeWire that the test and every transport handed out
 * by a connector share. Each connect, receive and send first counts one operation on the wire, and
 * that count may raise the scripted socket error; receives then serve `incoming` in capped slices,
 * and sends append to `written`.
 */
#include "tests/support/fake_transport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/net_errors.h"

namespace kvmail::testing {

std::vector<std::string> FakeWire::WrittenLines() const {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  for (std::size_t end; (end = written.find("\r\n", begin)) != std::string::npos; begin = end + 2) {
    lines.push_back(written.substr(begin, end - begin));
  }
  // Bytes after the last CR LF form one more line, so an unfinished command still shows up.
  if (begin < written.size()) lines.push_back(written.substr(begin));
  return lines;
}

void FakeWire::Operation(int error_number) {
  // The old count is compared, so fail_at 0 fails the very first operation; the count still
  // advances when it raises.
  if (operations++ == fail_at) RaiseSocketError(error_number);
}

std::optional<std::size_t> FakeTransport::Receive(char* buffer, std::size_t capacity,
                                                  int timeout_ms) {
  wire_->Operation(ECONNRESET);
  const std::size_t left = wire_->incoming.size() - wire_->served;
  if (left == 0) {
    if (wire_->at_end == FakeWire::AtEnd::kClose) return 0;
    // An exhausted stalling wire answers as a time-out; a negative time-out would mean waiting
    // forever.
    if (timeout_ms < 0) ADD_FAILURE() << "a read without time-out on a stalled peer would hang";
    return std::nullopt;
  }
  std::size_t n = std::min({capacity, wire_->read_cap, left});
  // With split_at 10, read_cap 4 and nothing served, successive receives return 4, 4, 2 and then
  // the rest.
  if (wire_->served < wire_->split_at) n = std::min(n, wire_->split_at - wire_->served);
  std::memcpy(buffer, wire_->incoming.data() + wire_->served, n);
  wire_->served += n;
  return n;
}

void FakeTransport::Send(std::string_view bytes) {
  wire_->Operation(ECONNRESET);
  wire_->written += bytes;
}

TIdConnector FakeConnector(std::shared_ptr<FakeWire> wire) {
  return [wire](const std::string&, std::uint16_t, int) -> std::unique_ptr<TIdTransport> {
    wire->Operation(ECONNREFUSED);
    ++wire->connects;
    wire->closed = false;
    return std::make_unique<FakeTransport>(wire);
  };
}

std::unique_ptr<TIdIOHandler> OpenFakeIOHandler(std::shared_ptr<FakeWire> wire) {
  auto handler = std::make_unique<TIdIOHandler>(FakeConnector(std::move(wire)));
  handler->Open("fake", 1, 0);
  return handler;
}

}  // namespace kvmail::testing
