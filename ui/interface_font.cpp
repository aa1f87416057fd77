/*
 * Copies the application's current font, replaces only its family list and can install the result
 * application-wide.
 */
#include "ui/interface_font.h"

#include <QGuiApplication>

namespace korvane {

QFont interfaceFont() {
  QFont font = QGuiApplication::font();
  font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei")});
  return font;
}

void useInterfaceFont() {
  QGuiApplication::setFont(interfaceFont());
}

}  // namespace korvane
