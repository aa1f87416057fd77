/*
 * Checks the folder fallbacks in two ways: a table of made-up environments goes through find, and
 * one test runs ofProcess against the real environment and password database of whoever runs it.
 */
#include "runtime/xdg_folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>

namespace korvane {
namespace {

namespace fs = std::filesystem;

TEST(XdgFoldersTest, OneSetOfFallbacksForEveryFolder) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> variables;
    std::optional<fs::path> passwordHome;
    std::optional<fs::path> home;
    std::optional<fs::path> config;
    std::optional<fs::path> runtime;
    // True only when the database supplied a home: with neither HOME nor an entry there is no
    // home, and this stays false.
    bool fromDatabase;
  };
  const Case cases[] = {
      {"everything set",
       {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}},
       "/db/u",
       "/home/u",
       "/cfg",
       "/run/user/1000",
       false},
      {"config from home",
       {{"HOME", "/home/u"}},
       "/db/u",
       "/home/u",
       "/home/u/.config",
       std::nullopt,
       false},
      {"empty and relative values are unset",
       {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", ""}, {"XDG_RUNTIME_DIR", "run"}},
       "/db/u",
       "/home/u",
       "/home/u/.config",
       std::nullopt,
       false},
      {"relative config",
       {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "cfg"}},
       std::nullopt,
       "/home/u",
       "/home/u/.config",
       std::nullopt,
       false},
      // Without HOME settings and autostart both follow the password database's home.
      {"no HOME", {}, "/db/u", "/db/u", "/db/u/.config", std::nullopt, true},
      {"relative HOME",
       {{"HOME", "home/u"}},
       "/db/u",
       "/db/u",
       "/db/u/.config",
       std::nullopt,
       true},
      {"no HOME, config set",
       {{"XDG_CONFIG_HOME", "/cfg"}},
       "/db/u",
       "/db/u",
       "/cfg",
       std::nullopt,
       true},
      {"no home at all",
       {{"HOME", ""}},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       false},
      {"no home, config set",
       {{"XDG_CONFIG_HOME", "/cfg"}},
       std::nullopt,
       std::nullopt,
       "/cfg",
       std::nullopt,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folders = XdgFolders::find(
        [&](const char* name) -> std::optional<std::string> {
          const auto it = c.variables.find(name);
          // A variable missing from the table gives nullopt, while one set to an empty string is
          // passed on as it is, so both forms of unset reach find.
          return it == c.variables.end() ? std::nullopt : std::optional(it->second);
        },
        [&] { return c.passwordHome; });
    EXPECT_EQ(folders.home(), c.home);
    EXPECT_EQ(folders.config(), c.config);
    EXPECT_EQ(folders.runtime(), c.runtime);
    EXPECT_EQ(folders.homeFromPasswordDatabase(), c.fromDatabase);
  }
}

TEST(XdgFoldersTest, TheProcessFallsBackToThePasswordDatabase) {
  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  // Copied into a string, because the pointer getenv returns may not outlast the unsetenv below.
  // An unset HOME is kept apart from an empty one.
  const std::optional<std::string> saved =
      std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
  unsetenv("HOME");
  const XdgFolders folders = XdgFolders::ofProcess();
  // Restored before the checks, so that other tests in this process find the HOME they started
  // with; if it was unset, it stays so.
  if (saved)
    setenv("HOME", saved->c_str(), 1);
  // entry points into storage that getpwuid reuses. It still holds here because ofProcess asks
  // through getpwuid_r with a buffer of its own.
  EXPECT_EQ(folders.home(), fs::path(entry->pw_dir));
  EXPECT_TRUE(folders.homeFromPasswordDatabase());
}

}  // namespace
}  // namespace korvane
