// The web front end built into the executable: a table of its files keyed by "/path", each
// stored Brotli-compressed (RFC 7932), and how a request path is answered from it. Files are
// only ever served from the table, never from disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"

namespace quelt::assets {

struct Entry {
  std::string_view path;                     // "/index.html", "/assets/index-….js"
  std::span<const std::uint8_t> compressed;  // Brotli stream
  std::size_t size = 0;                      // bytes after decompression
};

using Table = std::span<const Entry>;

// The table built from frontend/dist; empty when the front end was not built.
Table embedded_table();

struct Asset {
  std::string content_type;
  std::vector<std::uint8_t> bytes;
  bool brotli = false;  // `bytes` are the stored Brotli stream, not the file itself
};

// Answers a request path (the URL path as sent, without query or fragment): one trailing "/"
// dropped, percent-decoded (invalid UTF-8 becomes U+FFFD), "" meaning "index.html", else the
// leading "/" dropped; then the path, the path + ".html", the path + "/index.html" and finally
// "index.html" are looked up. A table without an entry page answers a short plain page that
// says the front end is not part of this build. With `brotli_accepted` a stored file is answered
// as its Brotli stream, as it is.
std::expected<Asset, Error> serve(Table table, std::string_view request_path,
                                  bool brotli_accepted = false);

// The content type by the bytes' signature, else by the path's extension.
std::string content_type(std::string_view path, std::span<const std::uint8_t> bytes);

// Percent-decodes `text`; a "%" not followed by two hex digits stays as it is. The result is
// raw bytes, possibly invalid UTF-8.
std::string percent_decode(std::string_view text);

std::expected<std::vector<std::uint8_t>, Error> decompress(const Entry& entry);

}  // namespace quelt::assets
