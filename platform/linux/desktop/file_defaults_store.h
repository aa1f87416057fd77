#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/defaults_store.h"
#include "runtime/xdg_folders.h"

namespace korvane {

// The user's defaults in one JSON file, korvane/defaults.json under the XDG config folder.
//
// The file is read once, at construction; every write rewrites it atomically (temporary file in
// the same folder, fsync, rename, fsync of the folder), creating the folders with mode 0700 when
// needed. When the file is a symbolic link the write goes to the file it names, so the link stays.
// Data values are stored as base64, so they come back byte for byte. A file that cannot be read
// or parsed, is not a regular file, or lies beyond the limits reads as empty and is renamed to
// defaults.json.unreadable-N (the first free N) before the first write replaces it; if that
// rename fails, the write fails. Entries this version does not understand are written back
// unchanged, in their compact form. The first write also removes temporary files that an
// interrupted earlier write left behind.
class FileDefaultsStore final : public DefaultsStore {
 public:
  static constexpr std::string_view kFolderName = "korvane";
  static constexpr std::string_view kFileName = "defaults.json";
  static constexpr std::string_view kKeptAsideInfix = ".unreadable-";

  // korvane under the user's config folder; none without one.
  [[nodiscard]] static std::optional<std::filesystem::path> userFolder(const XdgFolders& folders);

  // What is read at all. The program's own file is a few kilobytes and three levels deep.
  struct Limits {
    std::size_t maxBytes = std::size_t{1} << 20;
    int maxDepth = 32;
  };

  explicit FileDefaultsStore(std::filesystem::path folder)
      : FileDefaultsStore(std::move(folder), Limits{}) {}
  FileDefaultsStore(std::filesystem::path folder, Limits limits);

  [[nodiscard]] std::optional<Value> object(std::string_view key) const override;
  [[nodiscard]] bool set(std::string_view key, Value value) override;
  [[nodiscard]] bool remove(std::string_view key) override;
  [[nodiscard]] std::string error() const override { return error_; }

  [[nodiscard]] std::filesystem::path file() const { return folder_ / kFileName; }
  // The file found at construction could not be read; it has not been kept aside yet.
  [[nodiscard]] bool unreadable() const { return keepAside_; }
  // Where the unreadable file went, once it was moved.
  [[nodiscard]] const std::optional<std::filesystem::path>& keptAside() const { return keptAside_; }
  // Why the folder cannot hold the file (a path of it is no folder); empty when it can.
  [[nodiscard]] const std::string& folderProblem() const { return folderProblem_; }
  // Called once, on the write that moved the unreadable file aside, with where it went.
  std::function<void(const std::filesystem::path&)> onKeptAside;
  // An entry this version could not read is not dropped by a write to its key: it stays in the
  // file under <key>.unreadable-N. Called on that write with the key and the new one.
  std::function<void(std::string_view key, std::string_view kept)> onEntryKeptAside;

 private:
  using Values = std::map<std::string, Value, std::less<>>;
  // Entries of the file that this version cannot read, kept as their JSON text.
  using Unknown = std::map<std::string, std::string, std::less<>>;

  void load();
  // Moves what `unknown` holds under `key` to the first free kept key, which it answers.
  static std::optional<std::string> keepEntryAside(std::string_view key,
                                                   const Values& values,
                                                   Unknown& unknown);
  bool commit(Values values, Unknown unknown);
  bool write(const std::string& text);
  bool ensureFolder();
  bool moveAside(const std::filesystem::path& path);
  static void removeLeftovers(const std::filesystem::path& dir);
  // The file the writes go to: file() with its symbolic links followed.
  [[nodiscard]] std::filesystem::path target() const;
  bool fail(std::string text);

  std::filesystem::path folder_;
  Limits limits_;
  std::string folderProblem_;
  bool leftoversRemoved_ = false;
  Values values_;
  Unknown unknown_;
  bool keepAside_ = false;
  std::optional<std::filesystem::path> keptAside_;
  std::string error_;
};

}  // namespace korvane
