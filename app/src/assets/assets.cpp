/*
 * Answers request paths from a table of Brotli-compressed files held in memory. `serve` cleans the
 * path, tries a few keys in turn and hands back either the stored stream or the decompressed file,
 * with a content type worked out from the file's first bytes or its extension. A path that matches
 * nothing still gets a page, so the errors `serve` returns come from decompression.
 */
#include "assets/assets.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <brotli/decode.h>
#include <fmt/format.h>

#include "text/utf8.hpp"

namespace quelt::assets {

namespace {

constexpr std::string_view fallback_page =
    "<!doctype html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>QUELT QC</title>"
    "</head>\n<body><h1>QUELT QC</h1><p>The web front end is not part of this build. Build "
    "<code>frontend/</code> (<code>npm run build</code>) and rebuild the application.</p>"
    "</body>\n</html>\n";

const Entry* find(Table table, std::string_view key_without_slash) {
  for (const Entry& entry : table) {
    // Table paths carry a leading "/" and keys do not: "index.html" (10 bytes) can match only an
    // 11-byte path. The size test also guarantees at least one byte before `front()` is called.
    if (entry.path.size() == key_without_slash.size() + 1 && entry.path.front() == '/' &&
        entry.path.substr(1) == key_without_slash) {
      return &entry;
    }
  }
  return nullptr;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

std::string_view extension_of(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // A dot that begins the name does not start an extension: "/assets/.js" gives none, while
  // "/app.min.js" gives "js".
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// The longest signature `content_type` looks at.
constexpr std::size_t signature_length = 12;

// The first `count` bytes of the entry's file (all of a shorter one), without decompressing the
// rest.
std::expected<std::vector<std::uint8_t>, Error> decompress_head(const Entry& entry,
                                                                std::size_t count) {
  std::vector<std::uint8_t> out(std::min(count, entry.size));
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::unexpected(Error("out of memory"));
  std::size_t available_in = entry.compressed.size();
  const std::uint8_t* next_in = entry.compressed.data();
  std::size_t available_out = out.size();
  std::uint8_t* next_out = out.data();
  // All the input is given at once, but the output may be only the file's head. The decoder then
  // stops to ask for more room, which is expected here, so only an error result or an unfilled
  // buffer counts as failure.
  const auto result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                                    &next_out, nullptr);
  BrotliDecoderDestroyInstance(state);
  if (result == BROTLI_DECODER_RESULT_ERROR || available_out != 0) {
    return std::unexpected(Error(fmt::format("embedded asset {} does not decompress", entry.path)));
  }
  return out;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a "%4" at the very end is copied as it is. "%41"
    // gives 4 * 16 + 1 = 65, the letter "A".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        // Together with the loop's own step this passes all three characters. Decoded output is
        // not decoded again: "%2541" becomes "%41".
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string content_type(std::string_view path, std::span<const std::uint8_t> bytes) {
  struct Signature {
    std::string_view magic;
    std::string_view type;
  };
  // The TrueType entry gives its length because its magic starts with a NUL. Measured as a C
  // string it would be empty, and an empty magic matches every file.
  static constexpr std::array<Signature, 7> signatures = {{
      {"OTTO", "font/otf"},
      {std::string_view("\x00\x01\x00\x00", 4), "font/ttf"},
      {"wOFF", "font/woff"},
      {"wOF2", "font/woff2"},
      {"\x89PNG\r\n\x1a\n", "image/png"},
      {"\xff\xd8\xff", "image/jpeg"},
      {"GIF8", "image/gif"},
  }};
  for (const auto& signature : signatures) {
    if (starts_with(bytes, signature.magic)) return std::string(signature.type);
  }
  // RIFF is a container for several formats, so the name at bytes 8 to 11 must match too. This is
  // the furthest look into the file; a longer check needs a larger `signature_length`.
  if (bytes.size() >= 12 && starts_with(bytes, "RIFF") &&
      std::memcmp(bytes.data() + 8, "WEBP", 4) == 0) {
    return "image/webp";
  }

  std::string extension(extension_of(path));
  std::ranges::transform(extension, extension.begin(),
                         [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
  struct ByExtension {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr std::array<ByExtension, 11> by_extension = {{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"css", "text/css"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"svg", "image/svg+xml"},
      {"ico", "image/vnd.microsoft.icon"},
      {"txt", "text/plain"},
      {"otf", "font/otf"},
  }};
  for (const auto& known : by_extension) {
    if (extension == known.extension) return std::string(known.type);
  }
  return "application/octet-stream";
}

std::expected<std::vector<std::uint8_t>, Error> decompress(const Entry& entry) {
  std::vector<std::uint8_t> out(entry.size);
  // Goes in as the room available and comes back as the bytes written, so a stream shorter than
  // the entry's stated size is caught below.
  std::size_t decoded_size = out.size();
  const auto result = BrotliDecoderDecompress(entry.compressed.size(), entry.compressed.data(),
                                              &decoded_size, out.data());
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != entry.size) {
    return std::unexpected(Error(fmt::format("embedded asset {} does not decompress", entry.path)));
  }
  return out;
}

std::expected<Asset, Error> serve(Table table, std::string_view request_path,
                                  bool brotli_accepted) {
  // The slash is dropped before decoding, so a trailing "%2F" is not removed here. "/docs/" ends
  // up as "docs", and "/" as the empty path.
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = text::decode_lossy(percent_decode(request_path));
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  const Entry* entry = find(table, path);
  if (entry == nullptr) entry = find(table, path + ".html");
  if (entry == nullptr) entry = find(table, path + "/index.html");
  // Any unknown path falls back to the entry page, so a request for a missing script is answered
  // with that page and not with an error.
  if (entry == nullptr) entry = find(table, "index.html");
  if (entry == nullptr) {
    return Asset{.content_type = "text/html",
                 .bytes = {fallback_page.begin(), fallback_page.end()}};
  }

  if (brotli_accepted) {
    // The type must come from the file's own bytes, since the compressed stream does not show
    // their signature. Only the first 12 bytes are unpacked for this.
    auto head = decompress_head(*entry, signature_length);
    if (!head) return std::unexpected(std::move(head.error()));
    return Asset{.content_type = content_type(entry->path, *head),
                 .bytes = {entry->compressed.begin(), entry->compressed.end()},
                 .brotli = true};
  }
  auto bytes = decompress(*entry);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // The type is taken while `bytes` still holds the file; the next line moves the contents out.
  auto type = content_type(entry->path, *bytes);
  return Asset{.content_type = std::move(type), .bytes = std::move(*bytes)};
}

}  // namespace quelt::assets
