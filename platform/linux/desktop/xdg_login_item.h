#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/login_item.h"
#include "runtime/xdg_folders.h"

namespace korvane {

// The login item as an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<application id>.desktop.
// Enabled means the entry exists and is neither Hidden nor switched off with
// X-GNOME-Autostart-enabled=false; registering writes the entry (to a temporary file, then
// renamed over it), unregistering removes it. The desktop asks no approval, so requiresApproval
// never occurs. Main executor only.
class XdgLoginItem final : public LoginItem {
 public:
  // Error texts shown after the model's "登录启动设置未完成：".
  static constexpr std::string_view kWriteFailed = "无法写入自动启动项。";
  static constexpr std::string_view kRemoveFailed = "无法删除自动启动项。";

  // `autostartDir` is the autostart folder; `executable` the program the entry starts.
  XdgLoginItem(std::filesystem::path autostartDir, std::filesystem::path executable);
  // autostart under the user's config folder; none without one.
  [[nodiscard]] static std::optional<std::filesystem::path> userAutostartDir(
      const XdgFolders& folders);

  [[nodiscard]] LoginItemStatus status() const override;
  [[nodiscard]] bool registerItem() override;
  [[nodiscard]] bool unregisterItem() override;
  [[nodiscard]] std::string error() const override { return error_; }
  void openSettings() override {}

  [[nodiscard]] const std::filesystem::path& entry() const { return entry_; }
  // The entry's text. The Exec value is quoted as the desktop entry format asks.
  [[nodiscard]] std::string entryText() const;
  [[nodiscard]] static std::string quoteExec(const std::string& program);

 private:
  std::filesystem::path dir_;
  std::filesystem::path entry_;
  std::filesystem::path executable_;
  std::string error_;
};

}  // namespace korvane
