/*
 * Runs the login item against a temporary autostart folder and checks the file it leaves there as
 * well as the status it reads back. Entries planted by hand stand for those the desktop or the
 * user has edited. The quoting of program paths is checked on its own, without files.
 */
#include "platform/linux/desktop/xdg_login_item.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace korvane {
namespace {

class XdgLoginItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvane-autostart-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  // Replaces the whole entry. The unnamed stream is closed at the end of the statement, so the
  // text is on file before status() reads it.
  void writeEntry(const std::string& text) {
    std::filesystem::create_directories(root / "autostart");
    std::ofstream(item().entry()) << text;
  }
  // Makes a new object at each call, which is enough because the registration lives in the file
  // and not in the object.
  XdgLoginItem item() const { return XdgLoginItem(root / "autostart", "/opt/korvane/bin/korvane"); }

  std::filesystem::path root;
};

TEST_F(XdgLoginItemTest, RegisteringWritesAnEntryThatStartsTheProgram) {
  XdgLoginItem login = item();
  EXPECT_EQ(login.status(), LoginItemStatus::notRegistered);
  ASSERT_TRUE(login.registerItem());  // creates the folder too
  EXPECT_EQ(login.status(), LoginItemStatus::enabled);
  EXPECT_EQ(login.entry().filename(), "org.korvane.Korvane.desktop");
  std::ifstream in(login.entry());
  std::stringstream text;
  text << in.rdbuf();
  // This path has nothing to escape, so only the outer quotes are added. The line break in the
  // pattern shows that nothing follows the closing quote.
  EXPECT_NE(text.str().find("Exec=\"/opt/korvane/bin/korvane\"\n"), std::string::npos);
  EXPECT_TRUE(login.error().empty());
  ASSERT_TRUE(login.unregisterItem());
  EXPECT_EQ(login.status(), LoginItemStatus::notRegistered);
  EXPECT_TRUE(login.unregisterItem()) << "removing an absent entry succeeds";
}

TEST_F(XdgLoginItemTest, HiddenOrSwitchedOffEntriesAreNotEnabled) {
  const struct {
    const char* text;
    LoginItemStatus status;
  } cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=korvane\n", LoginItemStatus::enabled},
      {"[Desktop Entry]\nHidden=true\n", LoginItemStatus::notRegistered},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", LoginItemStatus::notRegistered},
      {"[Desktop Entry]\nHidden = true \n", LoginItemStatus::notRegistered},
      {"[Desktop Entry]\nHidden=false\n", LoginItemStatus::enabled},
      // Keys of another group say nothing about the entry.
      {"[Desktop Entry]\nExec=k\n[Desktop Action x]\nHidden=true\n", LoginItemStatus::enabled},
  };
  for (const auto& c : cases) {
    writeEntry(c.text);
    EXPECT_EQ(item().status(), c.status) << c.text;
  }
}

TEST_F(XdgLoginItemTest, AFolderThatCannotBeWrittenFailsWithAReason) {
  // A plain file in the folder's place fails for every user, root included, which taking away
  // write permission would not.
  std::ofstream(root / "autostart") << "a file where the folder should be";
  XdgLoginItem login = item();
  EXPECT_FALSE(login.registerItem());
  EXPECT_EQ(login.error(), XdgLoginItem::kWriteFailed);
  EXPECT_EQ(login.status(), LoginItemStatus::notRegistered);
}

TEST(XdgLoginItemExec, ProgramPathsAreQuoted) {
  EXPECT_EQ(XdgLoginItem::quoteExec("/opt/my apps/korvane"), "\"/opt/my apps/korvane\"");
  // In the written value $ becomes \\$, a backtick \\`, a quote \\", one backslash four and %
  // becomes %%. The C++ literal doubles each backslash once more.
  EXPECT_EQ(XdgLoginItem::quoteExec("/x/$HOME/`a`/\"q\"/b\\c/100%"),
            "\"/x/\\\\$HOME/\\\\`a\\\\`/\\\\\"q\\\\\"/b\\\\\\\\c/100%%\"");
}

}  // namespace
}  // namespace korvane
