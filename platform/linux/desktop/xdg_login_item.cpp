/*
 * Turns the program's start at login into one desktop file in the autostart folder. The file is
 * the whole state: status() reads it anew at each call, registerItem() writes it and
 * unregisterItem() deletes it, so a change made by another program is seen at the next call.
 * entryText() builds the content and quoteExec() makes the program path fit its Exec line. Both
 * changing methods clear error_ first, so it tells of the latest attempt.
 */
#include "platform/linux/desktop/xdg_login_item.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "runtime/application_identifier.h"

namespace korvane {

namespace {

std::string trim(std::string s) {
  const auto begin = s.find_first_not_of(" \t");
  // The carriage return is dropped only at the end, where getline leaves it in a file with CRLF
  // line ends.
  const auto end = s.find_last_not_of(" \t\r");
  return begin == std::string::npos ? std::string() : s.substr(begin, end - begin + 1);
}

}  // namespace

XdgLoginItem::XdgLoginItem(std::filesystem::path autostartDir, std::filesystem::path executable)
    : dir_(std::move(autostartDir)),
      entry_(dir_ / (std::string(kApplicationIdentifier) + ".desktop")),
      executable_(std::move(executable)) {}

std::optional<std::filesystem::path> XdgLoginItem::userAutostartDir(const XdgFolders& folders) {
  if (!folders.config())
    return std::nullopt;
  return *folders.config() / "autostart";
}

// The first key that switches the entry off decides; a file that can be read and has no such key
// counts as enabled. Values are compared exactly, so "True" is not "true".
LoginItemStatus XdgLoginItem::status() const {
  std::ifstream in(entry_);
  if (!in)
    return LoginItemStatus::notRegistered;
  std::string line;
  bool desktopEntry = false;
  while (std::getline(in, line)) {
    line = trim(line);
    if (!line.empty() && line.front() == '[') {
      desktopEntry = line == "[Desktop Entry]";
      continue;
    }
    if (!desktopEntry)
      continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos)
      continue;
    // Spaces around the equals sign are allowed, so "Hidden = true" matches. A comment line such
    // as "#Hidden=true" gives the key "#Hidden" and has no effect.
    const std::string key = trim(line.substr(0, eq));
    const std::string value = trim(line.substr(eq + 1));
    if ((key == "Hidden" && value == "true") ||
        (key == "X-GNOME-Autostart-enabled" && value == "false")) {
      return LoginItemStatus::notRegistered;
    }
  }
  return LoginItemStatus::enabled;
}

std::string XdgLoginItem::quoteExec(const std::string& program) {
  // Inside double quotes the Exec rule escapes " ` $ and \ with a backslash, and a literal % is
  // written %%. The value is also a string, whose own escapes are read first: each backslash of
  // the quoted form is written doubled, and line breaks and tabs as \n, \r and \t.
  std::string quoted = "\"";
  for (const char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  // Must follow the first pass, whose own backslashes need doubling too: a$b is first quoted as
  // "a\$b" and then written "a\\$b", and one literal backslash ends up as four.
  std::string out;
  for (const char c : quoted) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string XdgLoginItem::entryText() const {
  std::ostringstream text;
  text << "[Desktop Entry]\n"
       << "Type=Application\n"
       << "Name=Korvane\n"
       << "Exec=" << quoteExec(executable_.string()) << "\n"
       << "Terminal=false\n"
       << "NoDisplay=true\n"
       << "X-GNOME-Autostart-enabled=true\n";
  return text.str();
}

bool XdgLoginItem::registerItem() {
  error_.clear();
  std::error_code ec;
  // A failure here is not tested, because opening the temporary file in the absent folder then
  // fails and is reported below.
  std::filesystem::create_directories(dir_, ec);
  // Next to the entry, so the rename stays within one file system and replaces an old entry in one
  // step; a reader never finds it half written.
  const std::filesystem::path temp = entry_.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << entryText();
    // Pushes the buffered text out now, so that a write error, such as a full disk, shows in the
    // stream before it is tested.
    out.flush();
    if (!out) {
      std::filesystem::remove(temp, ec);
      error_ = kWriteFailed;
      return false;
    }
  }
  std::filesystem::rename(temp, entry_, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    error_ = kWriteFailed;
    return false;
  }
  return true;
}

bool XdgLoginItem::unregisterItem() {
  error_.clear();
  std::error_code ec;
  // An absent entry is no error to remove(): it returns false and leaves `ec` clear, so
  // unregistering twice succeeds.
  std::filesystem::remove(entry_, ec);
  if (ec) {
    error_ = kRemoveFailed;
    return false;
  }
  return true;
}

}  // namespace korvane
