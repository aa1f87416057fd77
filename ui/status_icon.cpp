/*
 * Renders one SVG resource at a fixed set of sizes and hands it out in three forms. images() gives
 * raw bytes and icon() gives a QIcon, both through draw(), so the two look the same at each size.
 * writeThemeFolder() copies the SVG itself to disk, with no disabled variant.
 */
#include "ui/status_icon.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <array>
#include <fstream>
#include <system_error>

namespace korvane::status_icon {

namespace {

constexpr std::array<int, 5> kSizes{16, 22, 24, 32, 64};

QString resource() {
  return QStringLiteral(":/korvane/icons/%1.svg")
      .arg(QString::fromUtf8(kSymbol.data(), static_cast<int>(kSymbol.size())));
}

QImage draw(int size, bool disabled) {
  QImage image(size, size, QImage::Format_ARGB32);
  // A new QImage has undefined pixels, and the SVG is blended over what is there.
  image.fill(Qt::transparent);
  QSvgRenderer renderer(resource());
  {
    // The inner block ends the painter before the image is returned.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    if (disabled)
      painter.setOpacity(kDisabledOpacity);
    renderer.render(&painter);
  }
  return image;
}

}  // namespace

std::vector<Image> images(bool disabled) {
  std::vector<Image> out;
  for (int size : kSizes) {
    const QImage image = draw(size, disabled);
    Image drawn{size, size, {}};
    drawn.argb.reserve(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        // pixel() gives plain, not premultiplied, colour. Pushing alpha, red, green and blue one
        // by one fixes the byte order whatever the machine's own; a 16-pixel image takes 16 * 16 *
        // 4 = 1024 bytes.
        const QRgb pixel = image.pixel(x, y);
        drawn.argb.push_back(static_cast<uint8_t>(qAlpha(pixel)));
        drawn.argb.push_back(static_cast<uint8_t>(qRed(pixel)));
        drawn.argb.push_back(static_cast<uint8_t>(qGreen(pixel)));
        drawn.argb.push_back(static_cast<uint8_t>(qBlue(pixel)));
      }
    }
    out.push_back(std::move(drawn));
  }
  return out;
}

QIcon icon(bool disabled) {
  QIcon icon;
  for (int size : kSizes)
    icon.addPixmap(QPixmap::fromImage(draw(size, disabled)));
  return icon;
}

std::optional<std::filesystem::path> writeThemeFolder(const std::filesystem::path& folder) {
  QFile svg(resource());
  if (!svg.open(QIODevice::ReadOnly))
    return std::nullopt;
  const QByteArray content = svg.readAll();
  std::error_code error;
  // A folder that already exists is no error.
  std::filesystem::create_directories(folder, error);
  if (error)
    return std::nullopt;
  const auto path = folder / (std::string(kThemeName) + ".svg");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.constData(), content.size());
  // A failed open leaves the stream in a failed state, so this test catches that too.
  if (!out)
    return std::nullopt;
  return folder;
}

}  // namespace korvane::status_icon
