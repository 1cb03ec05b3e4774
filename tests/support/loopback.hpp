// Plain TCP connections to a host on 127.0.0.1, for requests no HTTP client sends as they are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// The status and body of each complete answer in `text`, in order, as "200 a".
std::vector<std::string> answers_in(std::string_view text);

// The next answer on a kept-alive connection, as "200 a"; what was read of it when the
// connection ends first.
std::string read_answer(const fs::File& socket);

}  // namespace quelt::test
