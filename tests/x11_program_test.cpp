#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "main/program.h"
#include "platform/sim/virtual_phone_log.h"
#include "tests/x11_rig.h"
#include "tests/xvfb_server.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// The program itself with one virtual phone on a private X server, on a terminal of the test's
// (so its log comes there whether or not a journal runs), in folders of its own.
class RunningProgram {
 public:
  // `mode` is an option such as --headless, or empty for the desktop program.
  RunningProgram(const std::string& display, const std::string& mode) {
    char pattern[] = "/tmp/korvane-program-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
      return;
    home_ = pattern;
    std::vector<std::string> environment = {"DISPLAY=" + display, "HOME=" + home_.string(),
                                            "XDG_RUNTIME_DIR=" + home_.string(), "LANG=C.UTF-8",
                                            "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& variable : environment)
      envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string program = KORVANE_PROGRAM;
    std::string phones = "--virtual-phone";
    std::string option = mode;
    std::vector<char*> argv = {program.data(), phones.data()};
    if (!option.empty())
      argv.push_back(option.data());
    argv.push_back(nullptr);
    pid_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  ~RunningProgram() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (terminal_ >= 0)
      close(terminal_);
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0 && terminal_ >= 0; }
  [[nodiscard]] const std::string& output() const { return output_; }

  // Reads what the program says until `text` appears after `from` or `seconds` pass; waiting only
  // for the program to speak.
  bool waitFor(std::string_view text, double seconds, std::size_t from = 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (output_.find(text, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline || !readSome(50))
        return output_.find(text, from) != std::string::npos;
    }
    return true;
  }
  // The exit status, once the program ended by itself (within `seconds`); none otherwise.
  std::optional<int> exitStatus(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      (void)readSome(50);
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        while (readSome(0)) {
        }
        return WIFEXITED(status) ? std::optional(WEXITSTATUS(status)) : std::nullopt;
      }
    }
    return std::nullopt;
  }

 private:
  // False once the terminal has nothing more to give (the program closed it).
  bool readSome(int timeoutMs) {
    pollfd p{terminal_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) < 0)
      return false;
    if ((p.revents & (POLLIN | POLLHUP)) == 0)
      return true;
    char buffer[4096];
    const ssize_t n = read(terminal_, buffer, sizeof buffer);
    if (n <= 0)
      return false;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] != '\r')
        output_.push_back(buffer[i]);
    }
    return true;
  }

  fs::path home_;
  pid_t pid_ = -1;
  int terminal_ = -1;
  bool exited_ = false;
  std::string output_;
};

void holdKeyOnThePhone(RunningProgram& program, XClient& hardware, const std::string& phone);

// Headless, and as the desktop program, whose interface library ends the process itself the
// moment its own connection breaks. Headless, the program adds the virtual phone itself and the
// test takes the pointer there; the desktop program leaves adding it to the user, so there the
// phone is only connected when the server goes.
class X11Program : public ::testing::TestWithParam<const char*> {};

TEST_P(X11Program, TheXServerGoingAwayReleasesThePhoneAndEndsTheProgramWithItsStatus) {
  XvfbServer server;
  ASSERT_TRUE(server.started()) << server.error();
  XClient hardware(server.display());
  ASSERT_TRUE(hardware.connected());
  RunningProgram program(server.display(), GetParam());
  ASSERT_TRUE(program.started());
  const std::string phone = "Virtual phone 1";
  const bool stay = !std::string(GetParam()).empty();
  const std::string holding = phone + ": " + std::string(VirtualPhoneLog::kHolding);
  if (!stay) {
    ASSERT_TRUE(program.waitFor(phone + ": " + std::string(VirtualPhoneLog::kConnected), 30))
        << program.output();
  } else {
    ASSERT_TRUE(program.waitFor(std::string(program_text::kAdded) + phone, 30)) << program.output();
    holdKeyOnThePhone(program, hardware, phone);
    if (HasFatalFailure())
      return;
  }

  const std::size_t before = program.output().size();
  server.stop();
  const std::optional<int> status = program.exitStatus(30);
  ASSERT_TRUE(status.has_value()) << "still running without its display\n" << program.output();
  EXPECT_EQ(*status, kDisplayGoneStatus) << program.output();
  const std::string after = program.output().substr(before);
  EXPECT_NE(after.find(std::string(program_text::kDisplayGone)), std::string::npos) << after;
  EXPECT_NE(after.find(std::string(program_text::kStopped)), std::string::npos) << after;
  if (stay) {
    EXPECT_NE(after.find(holding + std::string(VirtualPhoneLog::kNothing)), std::string::npos)
        << "the phone still holds something\n"
        << after;
  }
}

// Takes the pointer to the phone and holds a key and a button there.
void holdKeyOnThePhone(RunningProgram& program, XClient& hardware, const std::string& phone) {
  // The phone is placed below the display: push the pointer down through the middle of its edge
  // until the program takes it (the phone may still be setting up at first).
  const std::string controlling = std::string(program_text::kControlling) + phone;
  bool entered = false;
  for (int attempt = 0; attempt < 40 && !entered; ++attempt) {
    hardware.moveTo(960, X11Rig::kHeight - 3);
    hardware.sync();
    hardware.move(0, 4);
    hardware.move(0, 4);
    hardware.sync();
    entered = program.waitFor(controlling, 0.5);
  }
  ASSERT_TRUE(entered) << program.output();
  constexpr uint8_t kA = 38;
  hardware.key(kA, true);  // held when the server goes
  hardware.button(1, true);
  hardware.sync();
  const std::string holding = phone + ": " + std::string(VirtualPhoneLog::kHolding);
  ASSERT_TRUE(program.waitFor(holding + "keys=0x04", 10)) << program.output();
}

INSTANTIATE_TEST_SUITE_P(Modes,
                         X11Program,
                         ::testing::Values("--headless", ""),
                         [](const ::testing::TestParamInfo<const char*>& mode) {
                           return std::string(mode.param).empty() ? "desktop" : "headless";
                         });

}  // namespace
}  // namespace korvane
