// The windows show the same pictures as the desktop's menus: Qt's SVG engine draws each
// compiled-in application icon at every installed size as the committed PNG of that size
// shows it. A stale PNG, a missing SVG plugin or an SVG feature Qt cannot draw all fail here.
#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QString>

#include <algorithm>
#include <cstdlib>

#include "desktop/app_icons.h"

namespace {

struct IconCase {
  const char* name;
  QIcon (*make)();
};

const IconCase Icons[] = {{"org.linetransfer.Client", ClientIcon},
                          {"org.linetransfer.Server", ServerIcon}};
const int IconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// Two renderers never agree on every edge pixel, but a changed picture moves whole areas.
constexpr int MaxChannelDifference = 40;
constexpr double MaxShareOfDifferentPixels = 0.03;

QImage CommittedPng(const char* name, int size) {
  return QImage(QStringLiteral(APP_ICONS_DIR "/%1x%1/apps/%2.png").arg(size).arg(name));
}

// The share of pixels of which some channel differs by more than a renderer's rounding.
double ShareOfDifferentPixels(const QImage& a, const QImage& b) {
  const QImage left = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QImage right = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  int different = 0;
  for (int y = 0; y < left.height(); ++y) {
    const auto* l = reinterpret_cast<const QRgb*>(left.constScanLine(y));
    const auto* r = reinterpret_cast<const QRgb*>(right.constScanLine(y));
    for (int x = 0; x < left.width(); ++x) {
      const int difference =
          std::max({std::abs(qRed(l[x]) - qRed(r[x])), std::abs(qGreen(l[x]) - qGreen(r[x])),
                    std::abs(qBlue(l[x]) - qBlue(r[x])), std::abs(qAlpha(l[x]) - qAlpha(r[x]))});
      if (difference > MaxChannelDifference) ++different;
    }
  }
  return double(different) / (double(left.width()) * left.height());
}

}  // namespace

TEST(AppIcons, QtDrawsEachIconAsItsCommittedPngAtEverySize) {
  for (const IconCase& icon : Icons) {
    SCOPED_TRACE(icon.name);
    const QIcon drawnIcon = icon.make();
    ASSERT_FALSE(drawnIcon.isNull());
    for (int size : IconSizes) {
      SCOPED_TRACE(size);
      const QImage png = CommittedPng(icon.name, size);
      ASSERT_EQ(png.size(), QSize(size, size));
      const QImage drawn = drawnIcon.pixmap(QSize(size, size), 1.0).toImage();
      ASSERT_EQ(drawn.size(), png.size());
      EXPECT_LT(ShareOfDifferentPixels(drawn, png), MaxShareOfDifferentPixels)
          << "an SVG changed without desktop/render-icons.sh, or Qt draws it differently";
    }
  }
}
