#pragma once

#include <signal.h>

#include <array>
#include <optional>
#include <string>

namespace korvane {

// Signals as a readable descriptor, so that the main loop handles them like any other event and
// the phone is released before the program ends. Construct it on the main thread before any other
// thread exists: the signals stay blocked in every thread started after it.
//
// Every signal whose default would end the program at once is taken: the terminal's (SIGHUP when
// it is closed, SIGINT, SIGQUIT), the system's (SIGTERM, SIGPWR, the timer and resource ones) and
// the two user signals, which request nothing of this program and are only noted. SIGPIPE and
// SIGXFSZ are ignored, so that a write to a closed pipe or socket, or beyond the file size limit,
// fails with an error instead of ending the program.
class SignalWatch {
 public:
  static constexpr std::array kStopSignals = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM,
                                              SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                                              SIGPWR,  SIGSTKFLT, SIGIO};
  static constexpr std::array kNotedSignals = {SIGUSR1, SIGUSR2};

  SignalWatch();
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // Negative when the signals could not be taken.
  [[nodiscard]] int fd() const { return fd_; }
  // The signal that arrived, none when there is none to read.
  [[nodiscard]] std::optional<int> take() const;
  // Whether `signal` ends the program; the others are only noted.
  [[nodiscard]] static bool stops(int signal);
  // "SIGHUP (Hangup)"
  [[nodiscard]] static std::string describe(int signal);

 private:
  sigset_t signals_{};
  int fd_ = -1;
};

}  // namespace korvane
