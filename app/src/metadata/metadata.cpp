/*
 * Collects the facts for a problem report and writes them as JSON. bug_report_metadata looks up
 * three property list values through bundle_info_string, filling gaps from the package data or
 * with "unknown", and asks os_version for the system's version. plist_string picks the XML walk or
 * the binary reader by the first bytes. Whatever a reader rejects ends as an empty optional, not
 * an error, so a broken file leads to the same fallback as an absent one. Nothing is cached: each
 * lookup reads Info.plist again.
 */
#include "metadata/metadata.hpp"

#include <array>
#include <vector>

#include "fs/fs.hpp"
#include "json/json.hpp"
#include "text/utf8.hpp"
#include "xml/xml.hpp"

namespace quelt::metadata {

namespace {

// Info.plist and os-release are a few kilobytes; anything far larger is not one of them.
constexpr std::uint64_t max_small_file_bytes = std::uint64_t{1} << 20;

// The view borrows the bytes, so their buffer must outlive it. No encoding is checked here.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// ---- XML property lists (Apple's DTD: <plist><dict><key>…</key><string>…</string>…) ----

// Collects the character data of the element whose start tag was just read, up to its end tag.
// Nested elements make it something other than a plain text: nothing then.
std::optional<std::string> element_text(xml::Reader& reader) {
  // Text is gathered in pieces because a comment or CDATA section splits it: `a<!--x-->b` gives
  // "ab".
  std::string text;
  for (;;) {
    auto event = reader.next();
    if (!event) return std::nullopt;
    switch (event->kind) {
      case xml::EventKind::text: {
        auto unescaped = event->unescaped();
        if (!unescaped) return std::nullopt;
        text += *unescaped;
        break;
      }
      case xml::EventKind::cdata:
        // CDATA holds no entity references, so it is taken as it stands: `&amp;` stays five
        // characters here but becomes one in ordinary text.
        text += event->content;
        break;
      case xml::EventKind::comment:
      case xml::EventKind::pi:
        break;
      // This can only be the element's own end tag, because a nested start tag has already left
      // through the default case.
      case xml::EventKind::end:
        return text;
      default:
        return std::nullopt;
    }
  }
}

// Skips the rest of an element whose start tag was just read.
bool skip_element(xml::Reader& reader) {
  // The starting depth counts the element itself. At depth 3, a child goes to 4 and its end tag
  // returns to 3; only the element's own end tag reaches 2.
  const std::size_t depth = reader.depth();
  for (;;) {
    auto event = reader.next();
    if (!event || event->kind == xml::EventKind::eof) return false;
    if (event->kind == xml::EventKind::end && reader.depth() < depth) return true;
  }
}

// Walks the root dictionary once, reading keys and values in turn. Containers among the values are
// skipped whole, so a matching key inside a nested dictionary is not seen.
std::optional<std::string> xml_plist_string(std::string_view input, std::string_view key) {
  xml::Reader reader(input);
  // Up to the root dictionary: the first element inside <plist>.
  for (;;) {
    auto event = reader.next();
    if (!event || event->kind == xml::EventKind::eof) return std::nullopt;
    if (event->kind == xml::EventKind::start && event->name == "plist") continue;
    if (event->kind == xml::EventKind::start || event->kind == xml::EventKind::empty) {
      // The first element other than <plist> has to be a dictionary with content; `<dict/>` has no
      // keys to find.
      if (event->name != "dict" || event->kind == xml::EventKind::empty) return std::nullopt;
      break;
    }
  }
  // A key repeated in the file: the later value wins, as in a dictionary built from it.
  std::optional<std::string> found;
  // Empty while a <key> is expected and set while its value is, which alone decides how the next
  // element is read.
  std::optional<std::string> pending_key;
  for (;;) {
    auto event = reader.next();
    if (!event) return std::nullopt;
    // An end tag seen here closes the dictionary, since element_text and skip_element consume
    // those of its children.
    if (event->kind == xml::EventKind::eof || event->kind == xml::EventKind::end) return found;
    if (event->kind != xml::EventKind::start && event->kind != xml::EventKind::empty) continue;
    if (!pending_key) {
      if (event->name != "key") return std::nullopt;
      if (event->kind == xml::EventKind::empty) {
        // `<key/>` is a key with an empty name, which must differ from having no key pending.
        pending_key = std::string();
      } else {
        pending_key = element_text(reader);
        if (!pending_key) return std::nullopt;
      }
      continue;
    }
    const bool wanted = *pending_key == key;
    pending_key.reset();
    if (event->name == "string") {
      std::optional<std::string> value =
          event->kind == xml::EventKind::empty ? std::string() : element_text(reader);
      // An unreadable string ends the lookup even under another key, because the reader's position
      // is then no longer known to be at the next key.
      if (!value) return std::nullopt;
      if (wanted) found = std::move(value);
    } else {
      // A later value of another type also replaces an earlier string, so a wanted key given first
      // as <string> and then as <true/> yields nothing.
      if (wanted) found.reset();
      if (event->kind == xml::EventKind::start && !skip_element(reader)) return std::nullopt;
    }
  }
}

// ---- Binary property lists ("bplist00": objects, an offset table and a 32-byte trailer) ----

class BinaryPlist {
 public:
  // Keeps only a view, so the bytes must outlive the object. The sizes and counts stay zero until
  // top_string has read the trailer, and object_at relies on them.
  explicit BinaryPlist(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::optional<std::string> top_string(std::string_view key) {
    // Room for the 8-byte header and the 32-byte trailer is required first, so that taking both
    // views stays within the bytes.
    if (bytes_.size() < 8 + 32 || as_text(bytes_.first(8)) != "bplist00") return std::nullopt;
    const auto trailer = bytes_.last(32);
    offset_size_ = trailer[6];
    ref_size_ = trailer[7];
    const auto objects = load_be(trailer.subspan(8, 8));
    const auto top = load_be(trailer.subspan(16, 8));
    table_at_ = load_be(trailer.subspan(24, 8));
    object_count_ = objects;
    if (offset_size_ < 1 || offset_size_ > 8 || ref_size_ < 1 || ref_size_ > 8) return std::nullopt;
    // The order matters: offset_size_ is known to be nonzero and table_at_ to be below the size
    // before the division. Dividing avoids the overflow a product could have; with a table at 100
    // in 140 bytes and 2-byte offsets, at most 20 objects pass.
    if (objects == 0 || top >= objects || table_at_ >= bytes_.size() ||
        objects > (bytes_.size() - table_at_) / offset_size_) {
      return std::nullopt;
    }
    const auto root = object_at(top);
    if (!root || (bytes_[*root] >> 4) != 0xD) return std::nullopt;
    std::uint64_t at = *root;
    const auto count = length(at);
    if (!count || *count > (bytes_.size() - at) / (2 * ref_size_)) return std::nullopt;
    std::optional<std::string> found;
    for (std::uint64_t i = 0; i < *count; ++i) {
      // All key references come first, then all value references. With 3 pairs and 1-byte
      // references, pair 1 has its key at offset 1 and its value at offset 4.
      const auto key_ref = load_be(bytes_.subspan(at + i * ref_size_, ref_size_));
      const auto value_ref = load_be(bytes_.subspan(at + (*count + i) * ref_size_, ref_size_));
      const auto name = string_object(key_ref);
      if (!name) return std::nullopt;
      // The last match wins, and one that is not a string clears an earlier find.
      if (*name == key) found = string_object(value_ref);
    }
    return found;
  }

 private:
  // Most significant byte first: 0x01 0x02 gives 258. Callers pass at most eight bytes, as more
  // would push the leading ones out.
  static std::uint64_t load_be(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (const auto byte : bytes)
      value = (value << 8) | byte;
    return value;
  }

  std::optional<std::uint64_t> object_at(std::uint64_t index) const {
    if (index >= object_count_) return std::nullopt;
    const auto offset = load_be(bytes_.subspan(table_at_ + index * offset_size_, offset_size_));
    // An object must start after the header and before the offset table, so callers may read its
    // marker byte without another bounds check.
    if (offset < 8 || offset >= table_at_) return std::nullopt;
    return offset;
  }

  // The element count of the object at `at` (its marker's low nibble, or an integer object
  // after it when that is 0xF); moves `at` past the marker and the count.
  std::optional<std::uint64_t> length(std::uint64_t& at) const {
    // For the bytes 0x5F 0x10 0x14 the low nibble is 0xF, the integer marker 0x10 means a width of
    // 1, and the count is 20.
    const std::uint8_t low = bytes_[at] & 0x0F;
    ++at;
    if (low != 0x0F) return low;
    if (at >= bytes_.size() || (bytes_[at] >> 4) != 0x1) return std::nullopt;
    const std::uint64_t width = std::uint64_t{1} << (bytes_[at] & 0x0F);
    ++at;
    if (width > 8 || width > bytes_.size() - at) return std::nullopt;
    const auto value = load_be(bytes_.subspan(at, width));
    at += width;
    return value;
  }

  // An ASCII (0x5n) or UTF-16BE (0x6n) string object as UTF-8; nothing for any other object.
  std::optional<std::string> string_object(std::uint64_t index) const {
    auto start = object_at(index);
    if (!start) return std::nullopt;
    std::uint64_t at = *start;
    const std::uint8_t kind = bytes_[at] >> 4;
    if (kind != 0x5 && kind != 0x6) return std::nullopt;
    const auto count = length(at);
    if (!count) return std::nullopt;
    const std::uint64_t unit = kind == 0x5 ? 1 : 2;
    // Reading the count can carry `at` past the table's start; std::min then makes the remaining
    // room zero instead of letting the subtraction wrap.
    if (*count > (table_at_ - std::min(at, table_at_)) / unit) return std::nullopt;
    const auto body = bytes_.subspan(at, *count * unit);
    if (kind == 0x5) return std::string(as_text(body));
    std::string text;
    for (std::size_t i = 0; i < body.size(); i += 2) {
      char32_t unit16 = static_cast<char32_t>((body[i] << 8) | body[i + 1]);
      if (unit16 >= 0xD800 && unit16 < 0xDC00 && i + 3 < body.size()) {
        const char32_t low = static_cast<char32_t>((body[i + 2] << 8) | body[i + 3]);
        if (low >= 0xDC00 && low < 0xE000) {
          // Joins a surrogate pair: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. The
          // extra step of two then passes over the low half.
          unit16 = 0x10000 + ((unit16 - 0xD800) << 10) + (low - 0xDC00);
          i += 2;
        }
      }
      if (unit16 >= 0xD800 && unit16 < 0xE000) unit16 = 0xFFFD;  // a lone surrogate
      text::append_utf8(unit16, text);
    }
    return text;
  }

  std::span<const std::uint8_t> bytes_;
  std::uint64_t offset_size_ = 0;
  std::uint64_t ref_size_ = 0;
  std::uint64_t table_at_ = 0;
  std::uint64_t object_count_ = 0;
};

// ---- os-release (freedesktop.org): KEY=value lines, values optionally quoted ----

std::string unquote(std::string_view value) {
  // Only a matching pair of quotes is removed; a lone quote or a value quoted on one side stays
  // unchanged.
  if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') ||
      value.back() != value.front()) {
    return std::string(value);
  }
  const char quote = value.front();
  value = value.substr(1, value.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // In double quotes a backslash escapes $ " \ and `, as in a shell.
    if (quote == '"' && value[i] == '\\' && i + 1 < value.size() &&
        std::string_view("$\"\\`").find(value[i + 1]) != std::string_view::npos) {
      // Steps over the backslash so that only the escaped character is added: `\$5` becomes `$5`,
      // while `\n` keeps both characters.
      ++i;
    }
    out += value[i];
  }
  return out;
}

std::optional<std::string> os_release_value(std::string_view content, std::string_view key) {
  std::optional<std::string> found;
  while (!content.empty()) {
    const auto end = content.find('\n');
    const std::string_view line = text::trim(content.substr(0, end));
    // A last line without a newline empties the content, which ends the loop.
    content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
    // Requiring '=' right after the key keeps "VERSION" from matching a "VERSION_ID=" line; the
    // size test comes first so that the index is in range.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
      found = unquote(line.substr(key.size() + 1));
    }
  }
  // Judged after the loop, so a blank last assignment counts as missing even if an earlier one had
  // a value.
  if (!found || !text::validate_utf8(*found) || text::trim(*found).empty()) return std::nullopt;
  return std::string(text::trim(*found));
}

}  // namespace

std::string to_json(const BugReportMetadata& metadata) {
  json::Writer out;
  out.begin_object()
      .field("appDisplayName", metadata.app_display_name)
      .field("version", metadata.version)
      .field("build", metadata.build)
      .field("macOSVersion", metadata.os_version)
      .field("architecture", metadata.architecture)
      .end_object();
  return out.take();
}

// Any "bplist" prefix goes to the binary reader, which then accepts version 00 only; such a file
// is not tried as XML.
std::optional<std::string> plist_string(std::span<const std::uint8_t> bytes, std::string_view key) {
  if (as_text(bytes).starts_with("bplist")) return BinaryPlist(bytes).top_string(key);
  return xml_plist_string(as_text(bytes), key);
}

std::optional<std::string> bundle_info_string(
    const std::expected<std::filesystem::path, Error>& executable, std::string_view key) {
  if (!executable || !executable->has_parent_path()) return std::nullopt;
  const auto folder = executable->parent_path();
  // The root folder is its own parent, so an executable directly in it is turned away. For
  // /opt/app/bin/app the file read is /opt/app/Info.plist.
  if (!folder.has_parent_path() || folder.parent_path() == folder) return std::nullopt;
  auto bytes = fs::read_all(folder.parent_path() / "Info.plist", max_small_file_bytes);
  if (!bytes) return std::nullopt;
  return plist_string(*bytes, key);
}

std::string os_version(std::span<const std::filesystem::path> os_release_files) {
  for (const auto& file : os_release_files) {
    auto bytes = fs::read_all(file, max_small_file_bytes);
    if (!bytes) continue;
    const auto content = as_text(*bytes);
    if (auto version = os_release_value(content, "VERSION_ID")) return *version;
    if (auto name = os_release_value(content, "PRETTY_NAME")) return *name;
    // The first readable file settles the answer; a later one is not consulted even when this one
    // has neither value.
    return "unknown";
  }
  return "unknown";
}

std::span<const std::filesystem::path> system_os_release_files() {
  // Static, because the returned span only points at the array.
  static const std::array<std::filesystem::path, 2> files = {"/etc/os-release",
                                                             "/usr/lib/os-release"};
  return files;
}

// Fixed when the program is compiled, so an x86 build on an x86-64 machine still answers "x86".
std::string_view architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__)
  return "powerpc64";
#elif defined(__s390x__)
  return "s390x";
#else
  return "unknown";
#endif
}

BugReportMetadata bug_report_metadata(const shell::PackageInfo& package,
                                      const std::expected<std::filesystem::path, Error>& executable,
                                      std::span<const std::filesystem::path> os_release_files) {
  const std::string fallback_name =
      package.product_name.empty() ? package.package_name : package.product_name;
  // The fallbacks apply only when a lookup gives nothing; an empty string found in Info.plist is
  // kept.
  return BugReportMetadata{
      .app_display_name =
          bundle_info_string(executable, "CFBundleDisplayName").value_or(fallback_name),
      .version =
          bundle_info_string(executable, "CFBundleShortVersionString").value_or(package.version),
      .build = bundle_info_string(executable, "CFBundleVersion").value_or("unknown"),
      .os_version = os_version(os_release_files),
      .architecture = std::string(architecture()),
  };
}

}  // namespace quelt::metadata
