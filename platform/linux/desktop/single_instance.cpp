#include "platform/linux/desktop/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/application_identifier.h"

namespace korvane {

namespace {

bool socketAddress(const std::filesystem::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path)
    return false;
  std::memcpy(address.sun_path, text.c_str(), text.size());
  return true;
}

// Why `dir` is no folder of ours that no other user can write into; none when it is. The fallback
// lies in a folder anyone can write to, so a link there is not followed.
std::optional<std::string> folderProblem(const std::filesystem::path& dir, bool followLink) {
  struct stat info {};
  if ((followLink ? stat(dir.c_str(), &info) : lstat(dir.c_str(), &info)) != 0)
    return dir.string() + ": " + std::strerror(errno);
  if (!S_ISDIR(info.st_mode))
    return dir.string() + " is not a folder";
  if (info.st_uid != getuid())
    return dir.string() + " belongs to another user";
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return dir.string() + " may be written by others";
  return std::nullopt;
}

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::claim(
    Executor& main,
    const std::optional<std::filesystem::path>& runtimeDir,
    const std::filesystem::path& fallbackBase,
    std::string_view name) {
  std::unique_ptr<SingleInstance> instance(new SingleInstance());
  instance->name_ = name;
  std::string why;
  if (!runtimeDir) {
    why = "XDG_RUNTIME_DIR is not set";
  } else if (auto problem = folderProblem(*runtimeDir, true)) {
    why = *problem;
  } else if (instance->lockIn(*runtimeDir, why)) {
    instance->listen(main);
    return instance;
  }
  // Two copies started alike come here alike, and so meet at the same lock.
  const std::filesystem::path fallback = fallbackBase / ("korvane-" + std::to_string(getuid()));
  ::mkdir(fallback.c_str(), 0700);
  std::string fallbackWhy;
  if (auto problem = folderProblem(fallback, false)) {
    instance->problem_ = why + "; " + *problem;
  } else if (!instance->lockIn(fallback, fallbackWhy)) {
    instance->problem_ = why + "; " + fallbackWhy;
  } else {
    instance->problem_ = why + "; using " + fallback.string();
    instance->listen(main);
  }
  return instance;
}

bool SingleInstance::lockIn(const std::filesystem::path& dir, std::string& why) {
  const std::string& id = name_;
  const std::filesystem::path lockPath = dir / (id + ".lock");
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    why = errno == ELOOP ? lockPath.string() + " is a symbolic link"
                         : lockPath.string() + ": " + std::strerror(errno);
    return false;
  }
  socketPath_ = dir / (id + ".socket");
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    lock_ = fd;
    role_ = Role::primary;
    return true;
  }
  const int error = errno;
  close(fd);
  if (error == EWOULDBLOCK) {
    role_ = Role::secondary;
    return true;
  }
  why = lockPath.string() + ": " + std::strerror(error);
  return false;
}

void SingleInstance::listen(Executor& main) {
  if (role_ != Role::primary)
    return;
  // Still the only copy (the lock says so) when it cannot listen, just not reachable by a later
  // one.
  sockaddr_un address{};
  if (!socketAddress(socketPath_, address))
    return;
  unlink(socketPath_.c_str());  // left by a copy that crashed; the lock is ours
  listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_ < 0 ||
      bind(listen_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_, 4) != 0) {
    if (listen_ >= 0)
      close(listen_);
    listen_ = -1;
    return;
  }
  watch_ = main.watchReadable(listen_, [this] { process(); });
}

SingleInstance::~SingleInstance() {
  watch_.reset();
  if (listen_ >= 0) {
    close(listen_);
    unlink(socketPath_.c_str());
  }
  if (lock_ >= 0)
    close(lock_);
}

bool SingleInstance::activateRunning() const {
  if (role_ != Role::secondary)
    return false;
  sockaddr_un address{};
  if (!socketAddress(socketPath_, address))
    return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  const bool reached =
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return reached;
}

void SingleInstance::process() const {
  if (listen_ < 0)
    return;
  bool activate = false;
  while (true) {
    const int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
      break;
    ucred peer{};
    socklen_t length = sizeof peer;
    // The connection is the whole request; only this user's copies may ask.
    if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == getuid()) {
      activate = true;
    }
    close(client);
  }
  if (activate && onActivate)
    onActivate();
}

}  // namespace korvane
