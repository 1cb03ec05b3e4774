// The check rows of an Eclipsa Audio (IAMF) deliverable against an IAMF spec, judged on the
// values the encoder declared (nothing is decoded or re-measured), and the single row of a file
// checked against a spec of the other family.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "probe/probe.hpp"
#include "spec/spec.hpp"
#include "verdict/verdict.hpp"

namespace quelt::check_iamf {

// The rows of an IAMF file against a spec with IAMF rules, in display order. A probe without
// an IAMF description gets the rows of `wrong_format_rows`.
std::vector<verdict::CheckItem> rows(const spec::Spec& spec, const spec::IamfRules& rules,
                                     const probe::QcProbe& probe);

// One Fail row "Deliverable format": a non-IAMF file against an IAMF spec, or an IAMF file
// against any other spec.
std::vector<verdict::CheckItem> wrong_format_rows(const spec::Spec& spec,
                                                  const probe::QcProbe& probe);

// "LPCM", "FLAC", "Opus", "AAC-LC" for the four codec codes, else "unknown '{code}'".
std::string codec_name(std::string_view code);

verdict::CheckItem item(std::string name, verdict::Status status, std::string expected,
                        std::string actual, std::string note);
// A row that could not be judged.
verdict::CheckItem skipped(std::string name, std::string expected, std::string actual,
                           std::string note);

}  // namespace quelt::check_iamf
