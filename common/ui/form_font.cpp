/*
 * Supplies an 11-pixel Tahoma font, first trying to register Wine's font files when the system
 * lacks the family.
 */
#include "form_font.h"

#include <QFile>
#include <QFontDatabase>

namespace {

const QString Family = QStringLiteral("Tahoma");

// The layouts were made for Tahoma's widths; a wider stand-in crowds them.
void LoadTahomaIfMissing() {
  if (QFontDatabase::hasFamily(Family)) return;
  for (const char* file :
       {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"}) {
    const QString path = QString::fromLatin1(file);
    if (QFile::exists(path)) (void)QFontDatabase::addApplicationFont(path);
  }
}

}  // namespace

QFont FormFont() {
  // The static's initialiser runs the load once, on the first call; the comma expression then
  // yields true.
  static const bool loaded = (LoadTahomaIfMissing(), true);
  (void)loaded;
  QFont font(Family);
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  return font;
}
