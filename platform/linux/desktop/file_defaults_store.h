#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/defaults_store.h"
#include "runtime/xdg_folders.h"

namespace korvane {

// The user's defaults in one JSON file, korvane/defaults.json under the XDG config folder.
//
// The file is read once, at construction; every write rewrites it atomically (temporary file in
// the same folder, fsync, rename, fsync of the folder), creating the folders with mode 0700 when
// needed. Data values are stored as base64, so they come back byte for byte. A file that cannot
// be read or parsed reads as empty and is renamed to defaults.json.unreadable-N (the first free
// N) before the first write replaces it; if that rename fails, the write fails. Entries this
// version does not understand are written back unchanged.
class FileDefaultsStore final : public DefaultsStore {
 public:
  static constexpr std::string_view kFolderName = "korvane";
  static constexpr std::string_view kFileName = "defaults.json";
  static constexpr std::string_view kKeptAsideInfix = ".unreadable-";

  // korvane under the user's config folder; none without one.
  [[nodiscard]] static std::optional<std::filesystem::path> userFolder(const XdgFolders& folders);

  explicit FileDefaultsStore(std::filesystem::path folder);

  [[nodiscard]] std::optional<Value> object(std::string_view key) const override;
  [[nodiscard]] bool set(std::string_view key, Value value) override;
  [[nodiscard]] bool remove(std::string_view key) override;
  [[nodiscard]] std::string error() const override { return error_; }

  [[nodiscard]] std::filesystem::path file() const { return folder_ / kFileName; }
  // The file found at construction could not be read; it has not been kept aside yet.
  [[nodiscard]] bool unreadable() const { return keepAside_; }
  // Where the unreadable file went, once it was moved.
  [[nodiscard]] const std::optional<std::filesystem::path>& keptAside() const { return keptAside_; }

 private:
  using Values = std::map<std::string, Value, std::less<>>;
  // Entries of the file that this version cannot read, kept as their JSON text.
  using Unknown = std::map<std::string, std::string, std::less<>>;

  void load();
  bool commit(Values values, Unknown unknown);
  bool write(const std::string& text);
  bool ensureFolder();
  bool moveAside();
  bool fail(std::string text);

  std::filesystem::path folder_;
  Values values_;
  Unknown unknown_;
  bool keepAside_ = false;
  std::optional<std::filesystem::path> keptAside_;
  std::string error_;
};

}  // namespace korvane
