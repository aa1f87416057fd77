/*
 * Plays several copies of the program inside one process and checks which of them becomes the
 * running copy. Each claim() opens the lock file anew, so flock sets two claims of the same lock
 * against each other just as it would two processes. Tests keep the earlier instance alive while
 * the next one claims, since destroying it frees the lock. Activation is taken by calling
 * process() directly after a secondary has connected. The fixture gives each test a fresh private
 * folder, which serves as the runtime folder or holds the runtime and fallback folders made for a
 * case.
 */
#include "platform/linux/desktop/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "runtime/virtual_executor.h"

namespace korvane {
namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  // mkdtemp writes the finished name into the buffer it is given, so the pattern has to be a local
  // array and not a string literal.
  void SetUp() override {
    char pattern[] = "/tmp/korvane-runtime-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);  // mode 0700, like a runtime folder
    dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Declared before the executor made from it, so it is destroyed after that executor.
  VirtualTimeline timeline;
  std::unique_ptr<VirtualExecutor> main = timeline.makeExecutor("main");
  std::filesystem::path dir;
};

TEST_F(SingleInstanceTest, ASecondCopyActivatesTheFirst) {
  auto first = SingleInstance::claim(*main, dir);
  ASSERT_EQ(first->role(), SingleInstance::Role::primary);
  int activations = 0;
  first->onActivate = [&] { ++activations; };

  auto second = SingleInstance::claim(*main, dir);
  ASSERT_EQ(second->role(), SingleInstance::Role::secondary);
  // The secondary has closed its end again by the time this returns. The connection still waits in
  // the first copy's queue, and its peer credentials stay readable there.
  EXPECT_TRUE(second->activateRunning());
  first->process();
  EXPECT_EQ(activations, 1);
  first->process();  // nothing waiting
  EXPECT_EQ(activations, 1);
  EXPECT_FALSE(first->activateRunning()) << "only a secondary asks";
}

TEST_F(SingleInstanceTest, TheNextCopyAfterTheFirstEndsIsTheFirstAgain) {
  auto first = SingleInstance::claim(*main, dir);
  ASSERT_EQ(first->role(), SingleInstance::Role::primary);
  // Closes the lock's descriptor, which frees the lock, and unlinks the socket. The lock file
  // itself stays behind, unlocked, and the next claim opens it again.
  first.reset();
  // A socket file left behind, as after a crash, does not make the next copy a secondary.
  std::ofstream(dir / "org.korvane.Korvane.socket") << "stale";
  auto next = SingleInstance::claim(*main, dir);
  EXPECT_EQ(next->role(), SingleInstance::Role::primary);
  auto third = SingleInstance::claim(*main, dir);
  EXPECT_EQ(third->role(), SingleInstance::Role::secondary);
  // Reaching the new primary shows that the stale file was unlinked and a listening socket bound
  // in its place; a leftover plain file would refuse the connection.
  EXPECT_TRUE(third->activateRunning());
}

TEST_F(SingleInstanceTest, RunsWithVirtualPhonesHaveALockOfTheirOwn) {
  auto program = SingleInstance::claim(*main, dir);
  ASSERT_EQ(program->role(), SingleInstance::Role::primary);
  auto virtualPhones = SingleInstance::claim(*main, dir, SingleInstance::kFallbackBase,
                                             SingleInstance::kVirtualPhoneName);
  // Same folder, but the name is part of both file names, so this copy has its own lock and its
  // own socket and does not meet the program's.
  EXPECT_EQ(virtualPhones->role(), SingleInstance::Role::primary);
  int activations = 0;
  virtualPhones->onActivate = [&] { ++activations; };
  auto another = SingleInstance::claim(*main, dir, SingleInstance::kFallbackBase,
                                       SingleInstance::kVirtualPhoneName);
  ASSERT_EQ(another->role(), SingleInstance::Role::secondary);
  EXPECT_TRUE(another->activateRunning());
  virtualPhones->process();
  program->process();
  EXPECT_EQ(activations, 1) << "the virtual phones' copy is the one asked";
}

// Wherever the runtime folder cannot be trusted, two copies still meet at one lock.
TEST_F(SingleInstanceTest, AnUnusableRuntimeFolderFallsBackToAPrivateOne) {
  namespace fs = std::filesystem;
  // `prepare` gets an empty folder of mode 0700, spoils it or not, and returns what claim() is
  // given. `fallsBack` says whether the fallback folder must then exist and problem() hold a
  // reason.
  struct Case {
    const char* name;
    std::function<std::optional<fs::path>(const fs::path& runtime)> prepare;
    bool fallsBack;
  };
  const Case cases[] = {
      {"unset", [](const fs::path&) { return std::nullopt; }, true},
      {"missing", [](const fs::path& runtime) { return runtime / "missing"; }, true},
      {"group-writable",
       [](const fs::path& runtime) {
         // Sets the group write bit alone; folderProblem() refuses either that bit or the one for
         // others.
         chmod(runtime.c_str(), 0770);
         return runtime;
       },
       true},
      {"world-writable",
       [](const fs::path& runtime) {
         chmod(runtime.c_str(), 0777);
         return runtime;
       },
       true},
      {"a symbolic link as the lock",
       [](const fs::path& runtime) {
         // The folder itself passes here, and it is opening the lock that fails. The link's target
         // does not exist: without O_NOFOLLOW, O_CREAT would create it and the claim would succeed
         // in the runtime folder.
         fs::create_symlink(runtime / "elsewhere", runtime / "org.korvane.Korvane.lock");
         return runtime;
       },
       true},
      // The lock alone decides; the socket path does not fit an address.
      {"too long for a socket",
       [](const fs::path& runtime) {
         // 120 characters in one name already exceed the 108 bytes of a Linux socket address,
         // while the folder and the lock file in it can still be made.
         const fs::path deep = runtime / std::string(120, 'd');
         fs::create_directory(deep);
         chmod(deep.c_str(), 0700);
         return deep;
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path runtime = dir / "runtime";
    const fs::path base = dir / "base";
    // Both folders start afresh for each case. A fallback folder left by an earlier case would
    // otherwise make the existence check below true for a case that must not fall back.
    fs::remove_all(runtime);
    fs::remove_all(base);
    fs::create_directory(runtime);
    chmod(runtime.c_str(), 0700);
    fs::create_directory(base);
    const auto given = c.prepare(runtime);

    auto first = SingleInstance::claim(*main, given, base);
    // Claimed while `first` still holds its lock. Both are given the same folders, so both take
    // the same way to the fallback or both stay in the runtime folder.
    auto second = SingleInstance::claim(*main, given, base);
    EXPECT_EQ(first->role(), SingleInstance::Role::primary) << first->problem();
    EXPECT_EQ(second->role(), SingleInstance::Role::secondary);
    EXPECT_EQ(fs::exists(base / ("korvane-" + std::to_string(getuid()))), c.fallsBack);
    EXPECT_EQ(first->problem().empty(), !c.fallsBack) << first->problem();
    first.reset();
    second.reset();
    chmod(runtime.c_str(), 0700);
  }
}

TEST_F(SingleInstanceTest, AFallbackThatIsNotPrivateIsRefusedWithAReason) {
  namespace fs = std::filesystem;
  const fs::path base = dir / "base";
  const fs::path fallback = base / ("korvane-" + std::to_string(getuid()));
  fs::create_directories(dir / "theirs");
  fs::create_directory(base);
  // The link leads to a folder of this same user, so it is refused for being a link: lstat reports
  // the link itself, which is not a folder. The mkdir in claim() fails on the existing name, and
  // that result is not looked at.
  fs::create_directory_symlink(dir / "theirs", fallback);
  auto instance = SingleInstance::claim(*main, std::nullopt, base);
  EXPECT_EQ(instance->role(), SingleInstance::Role::unavailable);
  EXPECT_NE(instance->problem().find("XDG_RUNTIME_DIR is not set"), std::string::npos);
  // problem() joins both reasons with "; ", the runtime folder's first, so the fallback's path
  // shows that the second reason is there too.
  EXPECT_NE(instance->problem().find(fallback.string()), std::string::npos);

  // Removes the link, not the folder it leads to, so that a real folder can take the name.
  fs::remove(fallback);
  fs::create_directory(fallback);
  chmod(fallback.c_str(), 0777);
  EXPECT_EQ(SingleInstance::claim(*main, std::nullopt, base)->role(),
            SingleInstance::Role::unavailable);
}

}  // namespace
}  // namespace korvane
