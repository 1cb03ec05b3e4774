/*
 * Opens TCP connections to the loopback address, sends raw bytes over them and cuts what comes
 * back into HTTP/1.1 answers. Reading gathers chunks in one string and runs the parser over it
 * after each, until a whole answer is there. Nothing is kept between calls, so bytes received
 * beyond the first answer go with the local string.
 */
#include "support/loopback.hpp"

#include <array>
#include <cerrno>
#include <cstdint>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace quelt::test {

fs::File connect_loopback(int port, LoopbackOptions options) {
  fs::File socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (options.receive_buffer > 0) {
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVBUF, &options.receive_buffer,
                 sizeof options.receive_buffer);
  }
  if (options.no_delay) {
    const int yes = 1;
    ::setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's own form
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return fs::File();
  }
  return socket;
}

bool send_all(const fs::File& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE, which would end
    // the test process. The kernel may take only part of the bytes; the loop sends the rest.
    const auto sent = ::send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::vector<std::string> answers_in(std::string_view text) {
  std::vector<std::string> answers;
  while (text.starts_with("HTTP/1.1 ")) {
    const auto head_end = text.find("\r\n\r\n");
    const auto length_at = text.find("Content-Length: ");
    // Without a Content-Length, length_at is npos and so greater than any head_end: this test
    // stops there too.
    if (head_end == std::string_view::npos || length_at > head_end) break;
    const auto length = std::stoul(std::string(text.substr(length_at + 16)));
    if (text.size() < head_end + 4 + length) break;
    // Offset 9 is just past "HTTP/1.1 ", where the three status digits stand.
    answers.push_back(std::string(text.substr(9, 3)) + " " +
                      std::string(text.substr(head_end + 4, length)));
    text.remove_prefix(head_end + 4 + length);
  }
  return answers;
}

std::string read_answer(const fs::File& socket) {
  std::string received;
  std::array<char, 4096> chunk{};
  while (true) {
    if (const auto answers = answers_in(received); !answers.empty()) return answers.front();
    const auto got = ::recv(socket.fd(), chunk.data(), chunk.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return received;
    received.append(chunk.data(), static_cast<std::size_t>(got));
  }
}

}  // namespace quelt::test
