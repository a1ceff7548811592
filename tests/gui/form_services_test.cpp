// What both windows share, checked through each of them: the font, the toolbar's separators,
// the gauge's clamp, its transfer details and what assistive tools read of it; and where a
// window goes on a screen too small for its position.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QLabel>
#include <QLocale>
#include <QRawFont>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolBar>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/client_window.h"
#include "common/ui/control_names.h"
#include "common/ui/gauge_widget.h"
#include "common/ui/marked_name.h"
#include "common/ui/outer_geometry.h"
#include "server/server_window.h"
#include "tests/support/temp_dir.h"

namespace {

// One window of either program, shown, and its Progress and BeginTransfer.
struct Window {
  std::unique_ptr<QWidget> widget;
  std::function<void(std::int64_t, std::int64_t)> progress;
  std::function<void(std::string_view, std::int64_t)> begin;

  [[nodiscard]] GaugeWidget& Gauge() const {
    return *widget->findChild<GaugeWidget*>(QString::fromLatin1(control_name::Gauge));
  }
};

// The text of each bold run of the document, in order.
QStringList BoldPieces(const QTextDocument& document) {
  QStringList pieces;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
    for (auto it = block.begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().fontWeight() >= QFont::Bold)
        pieces.push_back(it.fragment().text());
  return pieces;
}

class FormServicesTest : public ::testing::Test {
protected:
  struct Program {
    const char* name;
    std::function<Window()> open;
    const char* label;  // the object name of a label of its own
  };

  static Window OpenServer() {
    auto form = std::make_unique<ServerWindow>();
    form->SetTerminate([] {});
    ServerWindow* server = form.get();
    Window window{
        std::move(form), [server](std::int64_t p, std::int64_t s) { server->Progress(p, s); },
        [server](std::string_view name, std::int64_t size) { server->BeginTransfer(name, size); }};
    window.widget->show();
    return window;
  }
  static Window OpenClient() {
    auto form = std::make_unique<ClientWindow>();
    ClientWindow* client = form.get();
    Window window{
        std::move(form), [client](std::int64_t p, std::int64_t s) { client->Progress(p, s); },
        [client](std::string_view name, std::int64_t size) { client->BeginTransfer(name, size); }};
    window.widget->show();
    return window;
  }

  const std::vector<Program> programs_ = {{"Server", OpenServer, control_name::server::PortLabel},
                                          {"Client", OpenClient, control_name::client::HostLabel}};

  // The Server makes downloads/ where it starts.
  TempDir dir_;
  ScopedWorkingDir workingDir_{dir_.Path()};
};

TEST_F(FormServicesTest, BothWindowsUseTahomaOfElevenPixels) {
  if (!QFontDatabase::hasFamily(QStringLiteral("Tahoma")) &&
      !QFile::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf")))
    GTEST_SKIP()
        << "no Tahoma here: neither installed nor from fonts-wine (scripts/install-deps.sh)";
  for (const Program& program : programs_) {
    SCOPED_TRACE(program.name);
    const Window window = program.open();
    for (const QWidget* widget : {window.widget.get(), static_cast<QWidget*>(&window.Gauge()),
                                  static_cast<QWidget*>(window.widget->findChild<QLabel*>(
                                      QString::fromLatin1(program.label)))}) {
      SCOPED_TRACE(widget->objectName().toStdString());
      const QFontInfo font(widget->font());
      EXPECT_EQ(font.family(), QStringLiteral("Tahoma"));
      EXPECT_EQ(font.pixelSize(), 11);
    }
  }
}

// The fonts that draw `text` in `font`, one for each run of it, and whether any character
// has no glyph in the font that draws it, which is where a box would show.
struct Drawn {
  QStringList families;
  bool boxes = false;
};

Drawn DrawnBy(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  Drawn drawn;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    drawn.families.append(run.rawFont().familyName());
    if (run.glyphIndexes().contains(0)) drawn.boxes = true;
  }
  drawn.families.removeDuplicates();
  return drawn;
}

const QString WineTahoma = QStringLiteral("/usr/share/wine/fonts/tahoma.ttf");

// Qt keeps the fallback fonts it found for a font for the rest of the process, since a
// program's locale does not change; a change of the font database makes it look again.
void ForgetFallbackFonts() {
  QFontDatabase::removeApplicationFont(QFontDatabase::addApplicationFont(WineTahoma));
}

// Lines of any script arrive in the logs; Tahoma covers none of these, so the fallback fonts
// draw them, Han characters in the forms of the user's language.
TEST_F(FormServicesTest, LogsDrawChineseJapaneseKoreanAndEmojiInTheFallbackFonts) {
  if (!QFile::exists(WineTahoma)) GTEST_SKIP() << "no " << WineTahoma.toStdString();
  for (const char* family : {"Noto Sans CJK SC", "Noto Color Emoji"})
    if (!QFontDatabase::hasFamily(QString::fromLatin1(family)))
      GTEST_SKIP() << "no " << family << " here (scripts/install-deps.sh installs it)";
  struct Case {
    const char* locale;
    const char* hanFamily;
  };
  const Case cases[] = {{"en_US", "Noto Sans CJK SC"}, {"zh_CN", "Noto Sans CJK SC"},
                        {"zh_TW", "Noto Sans CJK TC"}, {"zh_HK", "Noto Sans CJK HK"},
                        {"ja_JP", "Noto Sans CJK JP"}, {"ko_KR", "Noto Sans CJK KR"}};
  const QLocale previous;
  for (const Case& c : cases) {
    QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
    ForgetFallbackFonts();
    const QString han = QString::fromLatin1(c.hanFamily);
    const struct {
      const char* name;
      QString text;
      QString family;
    } samples[] = {
        {"Latin", QStringLiteral("Test line"), QStringLiteral("Tahoma")},
        {"Han", QStringLiteral("中文漢字"), han},
        {"kana", QStringLiteral("ひらがなカタカナ"), han},
        {"Hangul", QStringLiteral("한국어"), han},
        {"emoji", QStringLiteral("😀🎉👍"), QStringLiteral("Noto Color Emoji")},
    };
    for (const Program& program : programs_) {
      const Window window = program.open();
      const QFont font =
          window.widget->findChild<QWidget*>(QString::fromLatin1(control_name::Log))->font();
      for (const auto& sample : samples) {
        SCOPED_TRACE(std::string(c.locale) + ", " + program.name + ", " + sample.name);
        const Drawn drawn = DrawnBy(sample.text, font);
        EXPECT_EQ(drawn.families.join(", ").toStdString(), sample.family.toStdString());
        EXPECT_FALSE(drawn.boxes);
      }
    }
  }
  QLocale::setDefault(previous);
  ForgetFallbackFonts();
}

TEST_F(FormServicesTest, ClientToolbarSeparatorsAreEightPixelsWide) {
  const Window window = OpenClient();
  auto* toolBar = window.widget->findChild<QToolBar*>(QString::fromLatin1(control_name::ToolBar));
  ASSERT_NE(toolBar, nullptr);
  for (const char* name :
       {control_name::client::ConnectSeparator, control_name::client::SendLineSeparator}) {
    SCOPED_TRACE(name);
    auto* separator = window.widget->findChild<QAction*>(QString::fromLatin1(name));
    ASSERT_NE(separator, nullptr);
    ASSERT_TRUE(separator->isSeparator());
    EXPECT_EQ(toolBar->widgetForAction(separator)->width(), 8);
  }
}

TEST_F(FormServicesTest, GaugeKeepsWithinItsRangeInBothWindows) {
  struct Case {
    const char* name;
    std::int64_t position;
    std::int64_t size;
    std::int64_t shown;
  };
  const Case cases[] = {{"beyond the size", 300, 200, 100},
                        {"negative position", -1, 10, 0},
                        {"half way", 50, 100, 50}};
  for (const Program& program : programs_) {
    const Window window = program.open();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(program.name) + ", " + c.name);
      window.progress(c.position, c.size);
      EXPECT_EQ(window.Gauge().Progress(), c.shown);
      EXPECT_EQ(window.Gauge().PercentDone(), c.shown);
    }
  }
}

// The details follow each report on the window's thread; the first of a transfer has no rate
// yet, and the end says so.
TEST_F(FormServicesTest, GaugeGivesTheTransferDetailsInBothWindows) {
  struct Step {
    bool begins;  // a transfer of size begins, else position of it is reported
    std::int64_t position;
    std::int64_t size;
    std::string details;
  };
  const Step steps[] = {
      {true, 0, 1024 * 1024, ""},
      {false, 512 * 1024, 1024 * 1024, "512 KiB of 1.0 MiB"},
      {false, 1024 * 1024, 1024 * 1024, "1.0 MiB of 1.0 MiB, done"},
      {true, 0, 3 * 1024, ""},
      {false, 0, 3 * 1024, "0 B of 3.0 KiB"},
  };
  for (const Program& program : programs_) {
    const Window window = program.open();
    for (const Step& step : steps) {
      SCOPED_TRACE(std::string(program.name) + " at " + std::to_string(step.position) + " of " +
                   std::to_string(step.size));
      if (step.begins) window.begin("", step.size);
      else window.progress(step.position, step.size);
      EXPECT_EQ(window.Gauge().toolTip().toStdString(), step.details);
      EXPECT_EQ(window.Gauge().accessibleDescription().toStdString(), step.details);
    }
  }
}

// A name shows as the log shows it: what could break or reorder it, or hide in it, by its
// name in brackets, in markup in bold, which a name's own text, escaped, can never be.
TEST(MarkedNameTest, ShowsTheMarksAndEscapesTheRest) {
  struct Case {
    const char* name;
    std::string received;
    QString markup;  // inside the isolate
    QString plain;
  };
  const QString cut(MarkedNameLength - 1, u'n');
  const auto repeat = [](std::string_view text, std::size_t times) {
    std::string repeated;
    for (std::size_t i = 0; i < times; ++i) repeated += text;
    return repeated;
  };
  const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
  const Case cases[] = {
      {"plain", "report.pdf", QStringLiteral("report.pdf"), QStringLiteral("report.pdf")},
      {"line feed", "a\nb", QStringLiteral("a<b>[LF]</b>b"), QStringLiteral("a[LF]b")},
      {"line separator",
       "a\xE2\x80\xA8"
       "b",
       QStringLiteral("a<b>[LS]</b>b"), QStringLiteral("a[LS]b")},
      {"override",
       "report\xE2\x80\xAE"
       "fdp.exe",
       QStringLiteral("report<b>[RLO]</b>fdp.exe"), QStringLiteral("report[RLO]fdp.exe")},
      {"zero-width space and BOM",
       "\xEF\xBB\xBF"
       "x\xE2\x80\x8B.txt",
       QStringLiteral("<b>[BOM]</b>x<b>[ZWSP]</b>.txt"), QStringLiteral("[BOM]x[ZWSP].txt")},
      {"markup of its own", "<b>[LF]</b>&amp;", QStringLiteral("&lt;b&gt;[LF]&lt;/b&gt;&amp;amp;"),
       QStringLiteral("<b>[LF]</b>&amp;")},
      {"Hebrew", "\xD7\x90.txt", QString::fromUtf8("\xD7\x90.txt"),
       QString::fromUtf8("\xD7\x90.txt")},
      {"broken UTF-8", "a\xFF", QStringLiteral("a\uFFFD"), QStringLiteral("a\uFFFD")},
      {"longer than is shown", std::string(500, 'n'), cut + u'n' + u'…', cut + u'n' + u'…'},
      {"a megabyte of four-byte characters", repeat("\xF0\x9F\x98\x80", 1 << 18),
       smile.repeated(MarkedNameLength / 2) + u'…', smile.repeated(MarkedNameLength / 2) + u'…'},
      {"a megabyte of marks", std::string(1 << 20, '\n'),
       QStringLiteral("<b>[LF]</b>").repeated(MarkedNameLength / 4) + u'…',
       QStringLiteral("[LF]").repeated(MarkedNameLength / 4) + u'…'},
      {"cut inside a surrogate pair", std::string(MarkedNameLength - 1, 'n') + "\xF0\x9F\x98\x80",
       cut + u'…', cut + u'…'},
      {"a mark at the cut", std::string(MarkedNameLength - 1, 'n') + "\n", cut + u'…', cut + u'…'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MarkedName(c.received, NameForm::Markup), u'\u2068' + c.markup + u'\u2069');
    EXPECT_EQ(MarkedName(c.received, NameForm::Plain), c.plain);
  }
}

// The gauge's details name the file as a notice does: its tooltip is markup that shows the
// name's own text as it is and only the marks in bold; assistive tools read the marks in
// brackets. In both windows, which name their transfers the same way.
TEST_F(FormServicesTest, GaugeNamesTheFileMarked) {
  struct Case {
    const char* name;
    std::string file;
    QString shown;           // what the tooltip shows, and assistive tools read
    QStringList emphasised;  // the tooltip's bold pieces
  };
  const Case cases[] = {
      {"plain", "big.iso", QStringLiteral("big.iso: 1.0 KiB of 2.0 KiB"), {}},
      {"a line feed and an override",
       "a\nb\xE2\x80\xAE"
       "c.exe",
       QStringLiteral("a[LF]b[RLO]c.exe: 1.0 KiB of 2.0 KiB"),
       {QStringLiteral("[LF]"), QStringLiteral("[RLO]")}},
      {"markup of its own",
       "<b>x</b>&amp;<br>",
       QStringLiteral("<b>x</b>&amp;<br>: 1.0 KiB of 2.0 KiB"),
       {}},
      {"a name of 300 characters",
       std::string(300, 'n'),
       QString(MarkedNameLength, u'n') + QStringLiteral("…: 1.0 KiB of 2.0 KiB"),
       {}},
  };
  for (const Program& program : programs_) {
    const Window window = program.open();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(program.name) + ", " + c.name);
      window.begin(c.file, 2048);
      window.progress(1024, 2048);
      const QString tooltip = window.Gauge().toolTip();
      ASSERT_TRUE(Qt::mightBeRichText(tooltip)) << tooltip.toStdString();
      QTextDocument drawn;
      drawn.setHtml(tooltip);
      EXPECT_EQ(drawn.toPlainText().remove(u'\u2068').remove(u'\u2069'), c.shown);
      EXPECT_EQ(BoldPieces(drawn), c.emphasised);
      EXPECT_EQ(window.Gauge().accessibleDescription(), c.shown);
    }
  }
}

TEST_F(FormServicesTest, AssistiveToolsReadTheGaugeAsAProgressBar) {
  for (const Program& program : programs_) {
    SCOPED_TRACE(program.name);
    const Window window = program.open();
    window.progress(42, 100);
    QAccessibleInterface* gauge = QAccessible::queryAccessibleInterface(&window.Gauge());
    ASSERT_NE(gauge, nullptr);
    EXPECT_EQ(gauge->role(), QAccessible::ProgressBar);
    EXPECT_EQ(gauge->text(QAccessible::Name), QStringLiteral("Transfer progress"));
    EXPECT_EQ(gauge->text(QAccessible::Value), QStringLiteral("42%"));
    EXPECT_EQ(gauge->text(QAccessible::Description), QStringLiteral("42 B of 100 B"));
    QAccessibleValueInterface* value = gauge->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->currentValue().toInt(), 42);
    EXPECT_EQ(value->minimumValue().toInt(), 0);
    EXPECT_EQ(value->maximumValue().toInt(), 100);
    window.progress(300, 200);
    EXPECT_EQ(value->currentValue().toInt(), 100);
  }
}

// The windows' own outer rectangles (frame included) on screens of several sizes.
TEST(FittedTopLeftTest, MovesAWindowOntoTheScreenAndOnlyAsFarAsNeeded) {
  const QRect client(708, 112, 563, 399);
  const QRect server(206, 112, 475, 382);
  struct Case {
    const char* name;
    QRect outer;
    QRect available;
    QPoint expected;
  };
  const Case cases[] = {
      {"Client on a desktop", client, QRect(0, 0, 1920, 1080), QPoint(708, 112)},
      {"Server on 800 by 600", server, QRect(0, 0, 800, 600), QPoint(206, 112)},
      {"Client on 800 by 600: left", client, QRect(0, 0, 800, 600), QPoint(237, 112)},
      {"Client on 640 by 480: left and up", client, QRect(0, 0, 640, 480), QPoint(77, 81)},
      {"Server on 640 by 480: left and up", server, QRect(0, 0, 640, 480), QPoint(165, 98)},
      {"exactly fills the screen", client, QRect(0, 0, 563, 399), QPoint(0, 0)},
      {"wider than the screen", client, QRect(0, 0, 533, 533), QPoint(0, 112)},
      {"larger than the screen", client, QRect(0, 0, 400, 300), QPoint(0, 0)},
      {"panel at the top", QRect(0, 0, 475, 382), QRect(0, 32, 800, 568), QPoint(0, 32)},
      {"larger than a screen with panels", client, QRect(64, 32, 400, 300), QPoint(64, 32)},
      {"screen left of the primary", QRect(-100, 112, 563, 399), QRect(-1280, 0, 1280, 1024),
       QPoint(-563, 112)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FittedTopLeft(c.outer, c.available), c.expected);
  }
}

}  // namespace
