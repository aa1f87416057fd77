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

// A folder of ours that no other user can write into.
bool privateFolder(const std::filesystem::path& dir) {
  struct stat info {};
  return stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::claim(
    Executor& main,
    const std::optional<std::filesystem::path>& runtimeDir) {
  std::unique_ptr<SingleInstance> instance(new SingleInstance());
  if (!runtimeDir || !privateFolder(*runtimeDir))
    return instance;
  const std::string id(kApplicationIdentifier);
  instance->socketPath_ = *runtimeDir / (id + ".socket");
  sockaddr_un address{};
  if (!socketAddress(instance->socketPath_, address))
    return instance;

  const std::filesystem::path lockPath = *runtimeDir / (id + ".lock");
  instance->lock_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (instance->lock_ < 0)
    return instance;
  if (flock(instance->lock_, LOCK_EX | LOCK_NB) != 0) {
    close(instance->lock_);
    instance->lock_ = -1;
    if (errno == EWOULDBLOCK)
      instance->role_ = Role::secondary;
    return instance;
  }

  unlink(instance->socketPath_.c_str());  // left by a copy that crashed; the lock is ours
  instance->listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (instance->listen_ < 0 ||
      bind(instance->listen_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(instance->listen_, 4) != 0) {
    // Still the only copy (the lock says so), just not reachable by a later one.
    if (instance->listen_ >= 0)
      close(instance->listen_);
    instance->listen_ = -1;
    instance->role_ = Role::primary;
    return instance;
  }
  instance->role_ = Role::primary;
  SingleInstance* self = instance.get();
  instance->watch_ = main.watchReadable(instance->listen_, [self] { self->process(); });
  return instance;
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
