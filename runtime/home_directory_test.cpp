/*
 * Checks userHomeDirectory() against a table of $HOME values, with the password database as the
 * fallback, and puts the variable back when the test ends.
 */
#include "runtime/home_directory.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace korvane {
namespace {

// Restores $HOME after the test changes it.
struct HomeVariable {
  std::optional<std::string> saved;
  HomeVariable() {
    // Copied at once, as the setenv and unsetenv calls that follow may invalidate getenv's
    // pointer; `saved` stays empty for an unset variable, unlike a set but empty one.
    if (const char* home = std::getenv("HOME"))
      saved = home;
  }
  ~HomeVariable() {
    if (saved) {
      setenv("HOME", saved->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
};

TEST(HomeDirectoryTest, TakesAnAbsoluteHomeVariableElseThePasswordDatabase) {
  HomeVariable restore;
  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  // Copied out of the entry, whose static storage a later getpwuid call may overwrite.
  const std::filesystem::path fromDatabase = entry->pw_dir;

  struct Case {
    const char* home;  // nullptr: unset
    std::filesystem::path expected;
  };
  for (const Case& c : {Case{"/srv/people/ana", "/srv/people/ana"}, Case{"", fromDatabase},
                        Case{"relative/home", fromDatabase}, Case{nullptr, fromDatabase}}) {
    SCOPED_TRACE(c.home == nullptr ? "(unset)" : c.home);
    if (c.home == nullptr) {
      unsetenv("HOME");
    } else {
      setenv("HOME", c.home, 1);
    }
    EXPECT_EQ(userHomeDirectory(), c.expected);
  }
}

}  // namespace
}  // namespace korvane
