// The verdict of one file against one delivery spec: ordered check rows with their texts, the
// roll-up into one verdict for the whole file and the two row filters. The check engine and
// every family of rows (ADM BWF, IAMF, Netflix deliveries) write these rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace quelt::verdict {

// Written into saved reports and read by the front end by these words: never rename.
enum class Status : std::uint8_t { pass = 0, warn = 1, fail = 2, skip = 3 };

// "Pass", "Warn", "Fail" or "Skip": the display text and the JSON word.
std::string_view status_text(Status status);

// One row. All four texts are always present: "—" stands for an unknown actual value and a row
// without a note has an empty note. The roll-up and the filters match `name` byte for byte.
struct CheckItem {
  std::string name{};
  Status status = Status::skip;
  std::string expected{};
  std::string actual{};
  std::string note{};

  bool operator==(const CheckItem&) const = default;
};

struct CheckReport {
  std::string spec_id{};
  std::string spec_name{};
  std::vector<CheckItem> items{};  // in display order

  // Any Fail gives Fail; else any Warn gives Warn; else no rows give Skip; else a skipped
  // "Channel count" or "Delivery review" gives Skip; else Pass when a row other than
  // "File naming" and "DAMF package" passed; else Skip. A file passes only when something about
  // its content was positively checked.
  Status overall() const;

  bool operator==(const CheckReport&) const = default;
};

// Drops the skipped "Stereo alignment" and "Duration match" rows; rows of those names with
// another status stay. The order of the kept rows is unchanged.
void drop_skipped_stereo_rows(std::vector<CheckItem>& items);
// Drops every "Bit depth" row, whatever its status.
void drop_bit_depth_rows(std::vector<CheckItem>& items);

void write_json(json::Writer& w, Status status);
void write_json(json::Writer& w, const CheckItem& item);
void write_json(json::Writer& w, const CheckReport& report);
// An analysis without a chosen spec has no report: null.
void write_json(json::Writer& w, const std::optional<CheckReport>& report);

}  // namespace quelt::verdict
