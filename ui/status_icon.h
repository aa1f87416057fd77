#pragma once

#include <QIcon>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/bytes.h"

namespace korvane {

// The status item's icon, drawn from our own SVG of the symbol "macbook.and.iphone".
namespace status_icon {

inline constexpr std::string_view kSymbol = "macbook.and.iphone";
// The name trays look up: "-symbolic" lets a GTK tray recolour it to match its panel, as a template
// image is on other systems.
inline constexpr std::string_view kThemeName = "macbook.and.iphone-symbolic";
// How strongly the disabled look is drawn.
inline constexpr double kDisabledOpacity = 0.4;

// One drawing for a tray: ARGB32 with each pixel in network byte order, as trays take it.
struct Image {
  int32_t width = 0;
  int32_t height = 0;
  Bytes argb;
};

// The icon at the sizes trays draw it (16 to 64 pixels), dimmed for the disabled look.
[[nodiscard]] std::vector<Image> images(bool disabled);
[[nodiscard]] QIcon icon(bool disabled);

// Writes the SVG as <folder>/<kThemeName>.svg, for trays that look the name up in a folder of ours.
// Answers the folder, or none when it cannot be written.
[[nodiscard]] std::optional<std::filesystem::path> writeThemeFolder(
    const std::filesystem::path& folder);

}  // namespace status_icon
}  // namespace korvane
