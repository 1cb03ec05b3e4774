/*
 * Checks which mode a list of command-line words selects, and which lists are refused. Every call
 * goes through parse_words, which supplies the default port; an accepted list gives a variant
 * holding one mode, a refused one gives no value.
 */
#include "cli/cli.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace quelt::cli {
namespace {

constexpr int default_port = 17421;

std::expected<Mode, std::string> parse_words(std::vector<std::string_view> words) {
  return parse(words, default_port);
}

TEST(CliParse, PicksTheHost) {
  EXPECT_TRUE(std::holds_alternative<WindowMode>(*parse_words({})));

  const auto serve = parse_words({"--serve"});
  ASSERT_TRUE(serve.has_value());
  EXPECT_EQ(std::get<ServeMode>(*serve).port, default_port);
  EXPECT_FALSE(std::get<ServeMode>(*serve).test_shell);

  const auto tested = parse_words({"--serve", "--test-shell", "--port", "0"});
  ASSERT_TRUE(tested.has_value());
  EXPECT_EQ(std::get<ServeMode>(*tested).port, 0);
  EXPECT_TRUE(std::get<ServeMode>(*tested).test_shell);

  // The arguments are kept as JSON text, not parsed into a value; leaving them out gives an empty
  // object.
  const auto invoke = parse_words({"--invoke", "path_is_dir", R"({"path":"/"})"});
  ASSERT_TRUE(invoke.has_value());
  EXPECT_EQ(std::get<InvokeMode>(*invoke).command, "path_is_dir");
  EXPECT_EQ(std::get<InvokeMode>(*invoke).args_json, R"({"path":"/"})");
  EXPECT_EQ(std::get<InvokeMode>(*parse_words({"--invoke", "list_specs"})).args_json, "{}");

  EXPECT_TRUE(std::holds_alternative<HelpMode>(*parse_words({"--help"})));
  EXPECT_TRUE(std::holds_alternative<HelpMode>(*parse_words({"-h"})));
}

TEST(CliParse, RefusesWhatItDoesNotKnow) {
  // Port 65536 is one more than 16 bits can hold, and "80x" shows that the whole word must be a
  // number. Help is accepted only as the sole word, so it is refused both before and after
  // --serve.
  const std::vector<std::vector<std::string_view>> cases = {
      {"--serve", "--port"},        {"--serve", "--port", "65536"},
      {"--serve", "--port", "-1"},  {"--serve", "--port", "80x"},
      {"--serve", "--verbose"},     {"--invoke"},
      {"--invoke", "a", "{}", "b"}, {"--window"},
      {"--help", "--serve"},        {"--serve", "--help"},
  };
  for (const auto& words : cases) {
    SCOPED_TRACE(words.size() > 1 ? std::string(words[1]) : std::string(words[0]));
    EXPECT_FALSE(parse_words(words).has_value());
  }
}

}  // namespace
}  // namespace quelt::cli
