// A scripted transport for tests: serves the peer's bytes in order, caps what
// one receive returns, ends in a close or a stall, records what the client
// wrote, and can fail the Nth operation with a socket error, so that every
// failure point of a conversation can be reached.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/io_handler.h"
#include "platform/transport.h"

namespace kvmail::testing {

struct FakeWire {
  enum class AtEnd { kClose, kStall };

  // What the peer sends, and how.
  std::string incoming;
  std::size_t read_cap = std::numeric_limits<std::size_t>::max();
  // No single receive crosses this offset of `incoming`: the input arrives in
  // two parts split here.
  std::size_t split_at = 0;
  AtEnd at_end = AtEnd::kClose;
  // Operations (connect, receive, send) counted from 0; this one raises
  // EIdSocketError with ECONNRESET (a connect: ECONNREFUSED). -1: none fails.
  int fail_at = -1;

  // What happened.
  std::size_t served = 0;
  std::string written;
  int operations = 0;
  int connects = 0;
  bool closed = false;

  // `written` split at CR LF (a trailing partial line included).
  std::vector<std::string> WrittenLines() const;
  // Counts an operation; raises when it is the one to fail.
  void Operation(int error_number);
};

class FakeTransport final : public TIdTransport {
 public:
  explicit FakeTransport(std::shared_ptr<FakeWire> wire) : wire_(std::move(wire)) {}
  std::optional<std::size_t> Receive(char* buffer, std::size_t capacity, int timeout_ms) override;
  void Send(std::string_view bytes) override;
  void Close() override { wire_->closed = true; }

 private:
  std::shared_ptr<FakeWire> wire_;
};

// A connector that hands out a FakeTransport over `wire` on every open.
TIdConnector FakeConnector(std::shared_ptr<FakeWire> wire);
// A buffered connection over `wire`, already open.
std::unique_ptr<TIdIOHandler> OpenFakeIOHandler(std::shared_ptr<FakeWire> wire);

}  // namespace kvmail::testing
