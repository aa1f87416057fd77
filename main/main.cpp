// korvane: the program's entry. Options choose backends only; every setting lives in the defaults.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "bluetooth/pairing_diagnostics.h"
#include "korvane/version.h"
#include "main/options.h"
#include "main/program.h"
#include "main/terminal_lines.h"
#include "platform/linux/desktop/journal_system_log.h"
#include "runtime/system_log.h"
#include "runtime/xdg_folders.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  std::string error;
  const auto options = korvane::Options::parse(arguments, error);
  if (!options) {
    std::fprintf(stderr, "korvane: %s\n\n%s", error.c_str(), korvane::Options::usage());
    return 2;
  }
  switch (options->mode) {
    case korvane::Options::Mode::version:
      std::printf("korvane %s\n", korvane::kVersionString);
      return 0;
    case korvane::Options::Mode::help:
      std::fputs(korvane::Options::usage(), stdout);
      return 0;
    case korvane::Options::Mode::application:
    case korvane::Options::Mode::headless:
      break;
  }
  // Run from a terminal the log shows there; otherwise (autostart, a service, a pipe) the journal
  // keeps it.
  if (korvane::logsToJournal()) {
    korvane::JournalSystemLog log;
    return korvane::runProgram(*options, log);
  }
  // Someone reads along: the pairing log's keyword lines stay in its file.
  korvane::StderrSystemLog log;
  const auto home = korvane::XdgFolders::ofProcess().home();
  korvane::TerminalSystemLog terminal(
      log, home ? (*home / korvane::PairingDiagnostics::kLogFile).string() : "its file");
  return korvane::runProgram(*options, terminal);
}
