// Base64 (RFC 4648 §4, with padding) and its URL-safe form without padding (§5).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::base64 {

std::string encode(std::span<const std::uint8_t> bytes);
std::string encode_url(std::span<const std::uint8_t> bytes);
// The bytes of padded standard Base64; nothing when the text is not exactly that (no white
// space, no missing or misplaced padding).
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace quelt::base64
