#include "main/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvane {
namespace {

using Mode = Options::Mode;

std::optional<Options> parse(std::vector<std::string_view> args, std::string* error = nullptr) {
  std::string message;
  auto options = Options::parse(args, message);
  if (error)
    *error = message;
  return options;
}

TEST(OptionsTest, AcceptedCommandLines) {
  struct Case {
    std::vector<std::string_view> args;
    Options expected;
  };
  const std::vector<Case> cases = {
      {{}, {Mode::application, std::nullopt}},
      {{"--virtual-phone"}, {Mode::application, 1}},
      {{"--virtual-phone=3"}, {Mode::application, 3}},
      {{"--headless", "--virtual-phone=8"}, {Mode::headless, 8}},
      {{"--virtual-phone=2", "--version"}, {Mode::version, std::nullopt}},
      {{"-h"}, {Mode::help, std::nullopt}},
  };
  for (const auto& c : cases) {
    const auto options = parse(c.args);
    ASSERT_TRUE(options) << c.args.size();
    EXPECT_EQ(*options, c.expected);
  }
}

TEST(OptionsTest, RefusedCommandLinesSayWhy) {
  for (const std::vector<std::string_view>& args :
       {std::vector<std::string_view>{"--virtual-phone=0"},
        {"--virtual-phone=9"},
        {"--virtual-phone="},
        {"--virtual-phone=2x"},
        {"--virtual-phone=-1"},
        {"--virtual-phones"},
        {"--headles"},
        {"phone"}}) {
    std::string error;
    EXPECT_FALSE(parse(args, &error)) << args[0];
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace korvane
