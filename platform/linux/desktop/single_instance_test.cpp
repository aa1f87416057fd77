#include "platform/linux/desktop/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "runtime/virtual_executor.h"

namespace korvane {
namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvane-runtime-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);  // mode 0700, like a runtime folder
    dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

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
  first.reset();
  // A socket file left behind, as after a crash, does not make the next copy a secondary.
  std::ofstream(dir / "org.korvane.Korvane.socket") << "stale";
  auto next = SingleInstance::claim(*main, dir);
  EXPECT_EQ(next->role(), SingleInstance::Role::primary);
  auto third = SingleInstance::claim(*main, dir);
  EXPECT_EQ(third->role(), SingleInstance::Role::secondary);
  EXPECT_TRUE(third->activateRunning());
}

TEST_F(SingleInstanceTest, OnlyAPrivateRuntimeFolderIsUsed) {
  chmod(dir.c_str(), 0777);
  EXPECT_EQ(SingleInstance::claim(*main, dir)->role(), SingleInstance::Role::unavailable);
  EXPECT_EQ(SingleInstance::claim(*main, std::nullopt)->role(), SingleInstance::Role::unavailable);
  EXPECT_EQ(SingleInstance::claim(*main, dir / "missing")->role(),
            SingleInstance::Role::unavailable);
}

}  // namespace
}  // namespace korvane
