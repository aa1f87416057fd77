/*
 * Turns signals into records read from a signalfd. The constructor fills one set that serves both
 * as the thread's block mask and as the descriptor's filter, take() consumes one record per call,
 * and stops() and describe() interpret its number.
 */
#include "main/signal_watch.h"

#include <pthread.h>
#include <string.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>

namespace korvane {

SignalWatch::SignalWatch() {
  sigemptyset(&signals_);
  for (const int signal : kStopSignals)
    sigaddset(&signals_, signal);
  for (const int signal : kNotedSignals)
    sigaddset(&signals_, signal);
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  // Blocking comes before the descriptor exists: a signal left unblocked would take its default
  // action instead of waiting to be read.
  if (pthread_sigmask(SIG_BLOCK, &signals_, nullptr) != 0)
    return;
  fd_ = signalfd(-1, &signals_, SFD_NONBLOCK | SFD_CLOEXEC);
}

SignalWatch::~SignalWatch() {
  if (fd_ >= 0)
    ::close(fd_);
}

std::optional<int> SignalWatch::take() const {
  signalfd_siginfo info{};
  // The descriptor is non-blocking, so with nothing pending the read fails at once and the result
  // is nullopt.
  if (::read(fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
    return std::nullopt;
  return static_cast<int>(info.ssi_signo);
}

bool SignalWatch::stops(int signal) {
  return std::find(kStopSignals.begin(), kStopSignals.end(), signal) != kStopSignals.end();
}

std::string SignalWatch::describe(int signal) {
  const char* abbreviation = sigabbrev_np(signal);
  const char* description = sigdescr_np(signal);
  std::string text = abbreviation != nullptr ? "SIG" + std::string(abbreviation)
                                             : "signal " + std::to_string(signal);
  if (description != nullptr)
    text += std::string(" (") + description + ")";
  return text;
}

}  // namespace korvane
