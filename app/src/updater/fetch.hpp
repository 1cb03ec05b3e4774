// HTTPS downloads for the updater, through libcurl: HTTPS only, redirects only to HTTPS, the
// server's certificate checked against the system's authorities (or, in tests, one given
// authority file), a whole-transfer time limit and a size cap.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::updater {

struct FetchOptions {
  std::chrono::seconds timeout{30};
  // The most bytes accepted; a larger body is refused.
  std::uint64_t max_bytes = 0;
  // Trusted certificate authorities in place of the system's; used by tests only.
  std::optional<std::filesystem::path> ca_file{};
};

// Called once per received chunk with its length and the announced Content-Length (none when
// the server gave none).
using ChunkFn = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)>;

// The body of a 200 answer. A body shorter or longer than announced, another status
// ("Download request failed with status: {}") or a transport failure is an error text, and so is
// an exception met while a chunk is taken (`on_chunk`'s own included), which ends the download:
// "download of {url} failed: {what}".
std::expected<std::vector<std::uint8_t>, std::string> fetch(const std::string& url,
                                                            const FetchOptions& options,
                                                            const ChunkFn& on_chunk = {});

// Whether `url` is an https:// URL with a host.
bool is_https_url(std::string_view url);

}  // namespace quelt::updater
