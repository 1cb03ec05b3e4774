// Plain TCP connections to a host on 127.0.0.1, for requests no HTTP client sends as they are.
#pragma once

#include <string_view>

#include "fs/fs.hpp"

namespace quelt::test {

struct LoopbackOptions {
  // Set before the connection is made, so that it bounds what the peer may send ahead of reads.
  int receive_buffer = 0;
  bool no_delay = false;  // TCP_NODELAY, as browsers set it
};

// A connection to 127.0.0.1:port; an unopened File when it is refused.
fs::File connect_loopback(int port, LoopbackOptions options = {});

// Sends every byte; false once the peer has closed or reset the connection.
bool send_all(const fs::File& socket, std::string_view bytes);

}  // namespace quelt::test
