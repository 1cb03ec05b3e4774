// A check shared by the strip tests: an `axml` edit leaves a text that parses again and touches
// nothing but what it removes.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "adm/axml.hpp"
#include "strip/edit.hpp"
#include "strip/index.hpp"

namespace quelt::strip {

// The edit applied to `text` parses again with both readers, names none of `gone`, and deletes
// nothing but whole indexed elements or references and the white space around them.
inline std::string check_edit(std::string_view text, const AxmlEditPlan& plan,
                              const std::unordered_set<std::string>& gone) {
  const std::string edited = AxmlEdit::apply(plan.edits, text);
  const auto rescan = scan_axml(edited);
  EXPECT_TRUE(rescan.has_value()) << rescan.error().text();
  const auto model = adm::parse_axml(edited);
  EXPECT_TRUE(model.has_value());
  const auto ids = all_ids(edited);
  EXPECT_TRUE(ids.has_value());
  for (const std::string& id : gone)
    EXPECT_FALSE(ids->contains(id)) << id << " is still declared";

  const auto scan = scan_axml(text);
  EXPECT_TRUE(scan.has_value());
  for (const AxmlEdit& edit : plan.edits) {
    if (!edit.replacement.empty()) continue;
    std::string left(text.substr(edit.start, edit.end - edit.start));
    std::vector<std::pair<std::size_t, std::size_t>> inside;
    for (const Element& e : scan->elements) {
      if (e.tag != "document" && edit.start <= e.start && e.end <= edit.end) {
        inside.emplace_back(e.start, e.end);
      }
      for (const AxmlRef& r : e.refs)
        if (edit.start <= r.start && r.end <= edit.end) inside.emplace_back(r.start, r.end);
    }
    for (const auto& [start, end] : inside)
      std::fill(left.begin() + static_cast<std::ptrdiff_t>(start - edit.start),
                left.begin() + static_cast<std::ptrdiff_t>(end - edit.start), ' ');
    EXPECT_EQ(left.find_first_not_of(" \t\r\n"), std::string::npos)
        << "deleted bytes outside indexed elements: "
        << text.substr(edit.start, edit.end - edit.start);
  }
  return edited;
}

}  // namespace quelt::strip
