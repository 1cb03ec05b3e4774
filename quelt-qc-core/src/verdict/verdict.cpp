/*
 * Rolls the rows of a report up into one status, filters rows by name and writes the result as
 * JSON. The roll-up reads statuses and a few fixed row names, so renaming a row can change a
 * verdict. The JSON writers nest: an optional report hands over to the report, that to its rows,
 * and each row to its status word.
 */
#include "verdict/verdict.hpp"

#include <algorithm>

namespace quelt::verdict {

std::string_view status_text(Status status) {
  switch (status) {
    case Status::pass:
      return "Pass";
    case Status::warn:
      return "Warn";
    case Status::fail:
      return "Fail";
    case Status::skip:
      return "Skip";
  }
  // Reached only by a value outside the enumerators, such as one cast from a number.
  return "Skip";
}

Status CheckReport::overall() const {
  const auto any_with = [this](Status status) {
    return std::ranges::any_of(items, [status](const CheckItem& i) { return i.status == status; });
  };
  // From here on no row has failed, and past the next line none has warned, so the tests below
  // meet only passed and skipped rows.
  if (any_with(Status::fail)) return Status::fail;
  if (any_with(Status::warn)) return Status::warn;
  if (items.empty()) return Status::skip;
  // These rows judge whether the delivery could be judged at all: skipped, they leave the file
  // unjudged even when everything else passed.
  const bool undecided = std::ranges::any_of(items, [](const CheckItem& i) {
    return i.status == Status::skip && (i.name == "Channel count" || i.name == "Delivery review");
  });
  if (undecided) return Status::skip;
  // A good file name or a DAMF package beside the master says nothing about its content.
  const bool content_passed = std::ranges::any_of(items, [](const CheckItem& i) {
    return i.status == Status::pass && i.name != "File naming" && i.name != "DAMF package";
  });
  // A passed "File naming" beside a skipped "Bit depth" gives Skip; once "Bit depth" passes too,
  // the result is Pass.
  return content_passed ? Status::pass : Status::skip;
}

void drop_skipped_stereo_rows(std::vector<CheckItem>& items) {
  std::erase_if(items, [](const CheckItem& i) {
    return i.status == Status::skip && (i.name == "Stereo alignment" || i.name == "Duration match");
  });
}

void drop_bit_depth_rows(std::vector<CheckItem>& items) {
  std::erase_if(items, [](const CheckItem& i) { return i.name == "Bit depth"; });
}

void write_json(json::Writer& w, Status status) {
  w.value(status_text(status));
}

void write_json(json::Writer& w, const CheckItem& item) {
  w.begin_object();
  w.field("name", item.name);
  w.key("status");
  write_json(w, item.status);
  w.field("expected", item.expected);
  w.field("actual", item.actual);
  w.field("note", item.note);
  w.end_object();
}

void write_json(json::Writer& w, const CheckReport& report) {
  w.begin_object();
  w.field("spec_id", report.spec_id);
  w.field("spec_name", report.spec_name);
  w.key("items").begin_array();
  for (const auto& item : report.items)
    write_json(w, item);
  w.end_array();
  w.end_object();
}

void write_json(json::Writer& w, const std::optional<CheckReport>& report) {
  if (!report) {
    w.null();
    return;
  }
  write_json(w, *report);
}

}  // namespace quelt::verdict
