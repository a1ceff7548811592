#include "common/ui/window_font.h"

#include <QFile>
#include <QFontDatabase>
#include <QLocale>

namespace {

// Kept on purpose, with who relies on it: docs/compatibility.md.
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

// Tahoma has no Chinese, Japanese or Korean characters and no emoji; these fonts of Debian's
// fonts-noto-cjk and fonts-noto-color-emoji stand behind it. Han characters are drawn in the
// forms of the user's own language, the simplified Chinese ones where that is none of these.
QString CjkFamily(const QLocale& locale) {
  switch (locale.language()) {
    case QLocale::Japanese:
      return QStringLiteral("Noto Sans CJK JP");
    case QLocale::Korean:
      return QStringLiteral("Noto Sans CJK KR");
    case QLocale::Chinese:
      if (locale.territory() == QLocale::HongKong) return QStringLiteral("Noto Sans CJK HK");
      if (locale.script() == QLocale::TraditionalHanScript ||
          locale.territory() == QLocale::Taiwan || locale.territory() == QLocale::Macao)
        return QStringLiteral("Noto Sans CJK TC");
      return QStringLiteral("Noto Sans CJK SC");
    default:
      return QStringLiteral("Noto Sans CJK SC");
  }
}

}  // namespace

QFont WindowFont() {
  static const bool loaded = (LoadTahomaIfMissing(), true);
  (void)loaded;
  QFont font(Family);
  font.setFamilies({Family, CjkFamily(QLocale()), QStringLiteral("Noto Color Emoji")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  return font;
}
