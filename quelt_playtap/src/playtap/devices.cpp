/*
 * Resolves the --device selector to one listed device, exact matches before caseless partial ones,
 * and formats the list for printing.
 */
#include "playtap/devices.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace quelt::playtap {

namespace {

std::string lower(std::string_view text) {
  std::string out;
  // The root locale keeps the case mapping independent of the user's language, so a selector
  // matches alike everywhere.
  icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace

std::optional<OutputDevice> choose_device(std::span<const OutputDevice> devices,
                                          std::string_view selector) {
  // The whole list is tried for equality first: for "USB", a later device named "USB" beats an
  // earlier "USB Hub".
  for (const OutputDevice& device : devices) {
    if (device.uid == selector || device.name == selector) return device;
  }
  const std::string wanted = lower(selector);
  for (const OutputDevice& device : devices) {
    if (lower(device.name).find(wanted) != std::string::npos) return device;
  }
  return std::nullopt;
}

std::string device_list_text(std::span<const OutputDevice> devices) {
  std::string text;
  for (const OutputDevice& device : devices) {
    text += device.uid;
    text += '\t';
    text += device.name;
    text += "\tout=";
    text += std::to_string(device.out);
    text += '\n';
  }
  return text;
}

}  // namespace quelt::playtap
