// Both windows at a scale factor, as QT_SCALE_FACTOR gives it to the whole process: on the
// offscreen platform's 800 by 800 screen, 1.5 leaves 533 by 533 and 2 leaves 400 by 400
// of room. Each window moves onto the screen, keeps its size, and the gauge keeps all four
// edges of its border. ctest runs this program once for each factor.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <memory>
#include <string>

#include "client/client_window.h"
#include "common/ui/control_names.h"
#include "common/ui/gauge_widget.h"
#include "tests/support/server_window_harness.h"
#include "tests/support/window_probe.h"

namespace {

struct Placement {
  const char* factor;
  int room;
  QPoint client;
  QPoint server;
};

// Client 563 by 399 at 708, 112; Server 475 by 382 at 206, 112.
const Placement Placements[] = {
    {"1.5", 533, QPoint(0, 112), QPoint(533 - 475, 112)},
    {"2", 400, QPoint(0, 400 - 399), QPoint(0, 400 - 382)},
};

class ScaledWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    const QString factor = qEnvironmentVariable("QT_SCALE_FACTOR");
    for (const Placement& p : Placements)
      if (factor == QLatin1String(p.factor)) placement_ = &p;
    if (placement_ == nullptr)
      GTEST_SKIP() << "runs at QT_SCALE_FACTOR 1.5 or 2, not '" << factor.toStdString() << "'";
    server_.Open();
    client_.show();
  }

  // Whether every pixel of the row (or column, when vertical) is dark.
  static bool DarkLine(const QImage& image, int at, bool vertical) {
    const int length = vertical ? image.height() : image.width();
    for (int i = 0; i < length; ++i) {
      const QRgb pixel = vertical ? image.pixel(at, i) : image.pixel(i, at);
      if (qGray(pixel) >= 128) return false;
    }
    return true;
  }

  const Placement* placement_ = nullptr;
  ServerWindowHarness server_;
  ClientWindow client_;
};

TEST_F(ScaledWindowTest, WindowsMoveOntoTheScreenAndKeepTheirSize) {
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_EQ(available.size(), QSize(placement_->room, placement_->room));
  EXPECT_EQ(client_.frameGeometry(), QRect(placement_->client, QSize(563, 399)));
  EXPECT_EQ(server_.Form().frameGeometry(), QRect(placement_->server, QSize(475, 382)));
}

TEST_F(ScaledWindowTest, GaugeBorderShowsOnAllFourEdges) {
  for (QWidget* window :
       {static_cast<QWidget*>(&server_.Form()), static_cast<QWidget*>(&client_)}) {
    SCOPED_TRACE(window->windowTitle().toStdString());
    const QImage image = ControlOf<GaugeWidget>(*window, control_name::Gauge).grab().toImage();
    ASSERT_NE(image.devicePixelRatio(), 1.0);
    EXPECT_TRUE(DarkLine(image, 0, false)) << "top";
    EXPECT_TRUE(DarkLine(image, image.height() - 1, false)) << "bottom";
    EXPECT_TRUE(DarkLine(image, 0, true)) << "left";
    EXPECT_TRUE(DarkLine(image, image.width() - 1, true)) << "right";
  }
}

}  // namespace
