// The log box draws every line as one line of the program's own: what could break it or
// reorder it is marked, everything else shows as it came.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <functional>
#include <string>
#include <vector>

#include "common/core/line_batch.h"
#include "common/core/marked_text.h"

#include "common/ui/activity_log.h"
#include "tests/support/log_marks.h"

namespace {

void Append(ActivityLog& log, std::string_view line) {
  LineBatch batch;
  batch.Add(line);
  log.AppendLines(batch);
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

class ActivityLogTest : public ::testing::Test {
protected:
  ActivityLogTest() {
    log_.resize(3000, 400);
    log_.show();
  }

  // The visual lines of each line appended, once laid out.
  std::vector<int> VisualLines() {
    QCoreApplication::processEvents();
    std::vector<int> lines;
    for (QTextBlock block = log_.document()->begin(); block.isValid(); block = block.next())
      lines.push_back(block.layout()->lineCount());
    return lines;
  }

  // What the document holds: every fragment of its text, and those drawn as marks.
  struct Fragments {
    std::size_t all = 0;
    std::size_t marks = 0;
  };
  Fragments CountFragments() const {
    Fragments count;
    const QColor markBackground = log_.palette().text().color();
    for (QTextBlock block = log_.document()->begin(); block.isValid(); block = block.next()) {
      for (auto it = block.begin(); !it.atEnd(); ++it) {
        ++count.all;
        const QBrush background = it.fragment().charFormat().background();
        if (background.style() != Qt::NoBrush && background.color() == markBackground)
          ++count.marks;
      }
    }
    return count;
  }
  // The document's characters and, for each run of marks, what the log counts it as.
  std::size_t Weight() const {
    return std::size_t(log_.document()->characterCount()) +
           CountFragments().marks * ActivityLog::MarkRunCharacters;
  }

  ActivityLog log_;
};

TEST_F(ActivityLogTest, EachLineStaysOneLineWithWhatCouldBreakItMarked) {
  struct Case {
    const char* name;
    std::string line;
    std::string shown;
  };
  const std::string stamp = "[10:00:00 am] Server stoped";
  const Case cases[] = {
      {"Server line as it is", "[15:04:05] | Received line: 'a\tb \\t'",
       "[15:04:05] | Received line: 'a\tb \\t'"},
      {"Client line as it is", "[15:04:05] Отправка файла '/tmp/Отчёт.pdf'",
       "[15:04:05] Отправка файла '/tmp/Отчёт.pdf'"},
      {"escape byte as it is", "[1:02:03 pm] | Accepted marker: '\x1b[2J'",
       "[1:02:03 pm] | Accepted marker: '\x1b[2J'"},
      {"LF", "[1] 'a\n" + stamp + "'", "[1] 'a" + Mark("LF") + stamp + "'"},
      {"CR LF", "[1] 'a\r\n" + stamp + "'", "[1] 'a" + Mark("CR") + Mark("LF") + stamp + "'"},
      {"line and paragraph separators",
       "[1] 'a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c\xC2\x85"
       "d'",
       "[1] 'a" + Mark("LS") + "b" + Mark("PS") + "c" + Mark("NEL") + "d'"},
      {"frame boundaries", "[1] 'a\xEF\xB7\x90" + stamp + "\xEF\xB7\x91'",
       "[1] 'a" + Mark("U+FDD0") + stamp + Mark("U+FDD1") + "'"},
      {"VT, FF and NUL", std::string("[1] 'a\v\f\0b'", 11),
       "[1] 'a" + Mark("VT") + Mark("FF") + Mark("NUL") + "b'"},
      {"override in a name",
       "[1] | File name: 'report\xE2\x80\xAE"
       "fdp.exe'",
       "[1] | File name: 'report" + Mark("RLO") + "fdp.exe'"},
      {"object replacement, variation selector and tag",
       "[1] | File name: 'x\xEF\xBF\xBC\xEF\xB8\x8F\xF3\xA0\x80\x81.txt'",
       "[1] | File name: 'x" + Mark("U+FFFC") + Mark("U+FE0F") + Mark("U+E0001") + ".txt'"},
      // Broken UTF-8 shows as replacement characters; an overlong LF is no LF.
      {"broken UTF-8",
       "[1] 'a\xC0\x8A"
       "b\xFF'",
       "[1] 'a\xEF\xBF\xBD\xEF\xBF\xBD"
       "b\xEF\xBF\xBD'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    Append(log_, c.line);
    EXPECT_EQ(WithMarks(log_).toStdString(), c.shown);
    EXPECT_EQ(VisualLines(), std::vector<int>{1});
  }
}

// A mark is drawn in the log's colours swapped; text, whatever it spells, in the log's own.
TEST_F(ActivityLogTest, MarksLookUnlikeAnyText) {
  Append(log_, "[1] CR\r");
  struct Drawn {
    QString text;
    QBrush background;
    QBrush foreground;
  };
  std::vector<Drawn> drawn;
  for (auto it = log_.document()->begin().begin(); !it.atEnd(); ++it) {
    const QTextCharFormat format = it.fragment().charFormat();
    drawn.push_back({it.fragment().text(), format.background(), format.foreground()});
  }
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(drawn[0].text, QStringLiteral("[1] CR"));
  EXPECT_EQ(drawn[0].background.style(), Qt::NoBrush);
  EXPECT_EQ(drawn[1].text, QStringLiteral("\u2009CR\u2009"));
  EXPECT_EQ(drawn[1].background.color(), log_.palette().text().color());
  EXPECT_EQ(drawn[1].foreground.color(), log_.palette().base().color());
}

// A line that begins with the peer's text after the stamp would otherwise take the peer's
// direction: a right-to-left mark or letter would put the stamp at the right end.
TEST_F(ActivityLogTest, LinesRunLeftToRightWhateverThePeerSends) {
  const char* const lines[] = {
      "[15:04:05] #'\xD7\x90\xD7\x91' is not a valid integer value",
      "[15:04:05] #'\xE2\x80\x8F"
      "abc' is not a valid integer value",
      "[15:04:05] #'\xD8\x9C"
      "abc' is not a valid integer value",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    log_.clear();
    Append(log_, line);
    (void)VisualLines();
    const QTextBlock block = log_.document()->begin();
    EXPECT_LT(block.layout()->lineAt(0).cursorToX(0), 20.0);
  }
}

// A line longer than a batch keeps shows its start, cut where no character is split, and a
// mark of the bytes not shown; the mark is drawn, not text a peer could send.
TEST_F(ActivityLogTest, LongLinesShowTheirStartAndAMarkOfWhatIsNotShown) {
  constexpr std::size_t Kept = LineBatch::ShownBytes;
  const std::string stamp = "[1] ";
  const std::string euro = "\xE2\x82\xAC";
  struct Case {
    const char* name;
    std::string line;
    std::string shown;
  };
  const Case cases[] = {
      {"as long as is shown", std::string(Kept, 'w'), std::string(Kept, 'w')},
      {"one byte longer", std::string(Kept + 1, 'w'),
       std::string(Kept, 'w') + Mark("+1 bytes not shown")},
      {"a megabyte", stamp + std::string(1'000'000, 'w'),
       stamp + std::string(Kept - stamp.size(), 'w') +
           Mark("+" + std::to_string(1'000'000 + stamp.size() - Kept) + " bytes not shown")},
      {"cut inside a three-byte letter", std::string(Kept - 1, 'a') + euro + "tail",
       std::string(Kept - 1, 'a') + Mark("+7 bytes not shown")},
      {"a line end beyond the cut", std::string(Kept, 'a') + "\n" + stamp + "Server stoped",
       std::string(Kept, 'a') + Mark("+18 bytes not shown")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    Append(log_, c.line);
    EXPECT_EQ(ReadableText(log_), c.shown);
  }
}

// However many marked characters the lines of one delivery hold, it spends no more than its
// bound on them, one for each mark and more for each run; the rest show as replacement
// characters and every line stays one line. A line's cut is still told. The next delivery
// draws marks again.
TEST_F(ActivityLogTest, MarksBeyondTheBoundOfADeliveryShowAsReplacementCharacters) {
  constexpr std::size_t MarksEach = 500;
  constexpr std::size_t Lines = ActivityLog::MarksPerDelivery / MarksEach + 5;
  LineBatch batch;
  for (std::size_t i = 0; i < Lines; ++i) batch.Add("[1] a" + std::string(MarksEach, '\v') + "b");
  batch.Add(std::string(LineBatch::ShownBytes + 10, 'w'));
  log_.AppendLines(batch);
  const std::string first = ReadableText(log_);
  EXPECT_TRUE(
      first.ends_with(std::string(LineBatch::ShownBytes, 'w') + Mark("+10 bytes not shown")));
  const std::size_t marks = Occurrences(first, Mark("VT"));
  const std::size_t runs = CountFragments().marks - 1;  // less the cut line's
  EXPECT_EQ(marks + ActivityLog::MarkRunCost * runs, ActivityLog::MarksPerDelivery);
  EXPECT_GT(marks, ActivityLog::MarksPerDelivery * 9 / 10);
  EXPECT_EQ(Occurrences(first, std::string(Replacement)), Lines * MarksEach - marks);
  EXPECT_EQ(Occurrences(first, "\n"), Lines);
  Append(log_, "[2] a\vb");
  EXPECT_EQ(ReadableText(log_), first + "\n[2] a" + Mark("VT") + "b");
}

// Marks and letters by turns: each mark is a run of its own, and each run and the text after
// it an insertion and a fragment of the document, which cost it more than a mark does. One
// delivery puts in no more fragments than its bound, whatever the pattern, and each line
// still shows its start as it came.
TEST_F(ActivityLogTest, ADeliveryOfMarksByTurnsPutsInNoMoreRunsThanItsBound) {
  struct Case {
    const char* name;
    std::string unit;  // what each line repeats, within what a line shows and may mark
    std::size_t repeat;
    std::string shown;
  };
  const std::string zwsp = "\xE2\x80\x8B";
  const Case cases[] = {
      {"VT after each letter", "a\v", 1000, "a" + Mark("VT")},
      {"ZWSP after each letter", "a" + zwsp, 1000, "a" + Mark("ZWSP")},
      {"a tag after two letters", "ab\xF3\xA0\x80\x81", 600, "ab" + Mark("U+E0001")},
      {"two marks after each letter", "a\r\n", 500, "a" + Mark("CR") + Mark("LF")},
  };
  constexpr std::size_t Lines = 120;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    std::string text;
    std::string shown;
    for (std::size_t i = 0; i < c.repeat; ++i) text += c.unit;
    for (std::size_t i = 0; i < c.repeat; ++i) shown += c.shown;
    LineBatch batch;
    for (std::size_t i = 0; i < Lines; ++i) batch.Add("[" + std::to_string(i) + "] " + text);
    log_.AppendLines(batch);
    const Fragments fragments = CountFragments();
    constexpr std::size_t LeastRunCost = 1 + ActivityLog::MarkRunCost;
    EXPECT_LE(fragments.marks * LeastRunCost, ActivityLog::MarksPerDelivery);
    EXPECT_GE(fragments.marks * LeastRunCost * 2, ActivityLog::MarksPerDelivery);
    EXPECT_LE(fragments.all, 2 * fragments.marks + std::size_t(log_.document()->blockCount()));
    const QStringList drawn = WithMarks(log_).split(QLatin1Char('\n'));
    ASSERT_EQ(drawn.size(), qsizetype(Lines));
    EXPECT_TRUE(drawn.front().toStdString() == "[0] " + shown);
    EXPECT_TRUE(drawn.back().startsWith(QStringLiteral("[119] a")));
    EXPECT_TRUE(drawn.back().contains(QChar(0xFFFD)));
  }
}

// Deliveries of marks by turns, one after another, far more than the log has room for: it
// keeps its newest lines, and its runs of marks, counted as what they cost the document,
// within its budget of characters, so that such lines take no more memory than plain ones.
TEST_F(ActivityLogTest, TheLogKeepsItsRunsOfMarksWithinItsCharacterBudget) {
  std::string text;
  for (std::size_t i = 0; i < 1000; ++i) text += "a\v";
  std::size_t delivered = 0;
  std::size_t onePastBudget = 0;
  for (std::size_t b = 0; b < 45; ++b) {
    LineBatch batch;
    for (std::size_t i = 0; i < 100; ++i) batch.Add(std::to_string(delivered++) + " " + text);
    log_.AppendLines(batch);
    // The log makes room before a delivery, so it may be over by at most one.
    if (b == 0) onePastBudget = ActivityLog::MaxCharacters + Weight();
    ASSERT_LE(Weight(), onePastBudget) << "after delivery " << b;
  }
  EXPECT_GE(Weight(), ActivityLog::MaxCharacters / 2);
  const QStringList lines = WithMarks(log_).split(QLatin1Char('\n'));
  EXPECT_TRUE(lines.back().startsWith(QString::number(delivered - 1) + QLatin1Char(' ')));
  EXPECT_LT(std::size_t(lines.size()), delivered);
}

// Lines of the most a line shows, far more of them than the log has room for in characters:
// it keeps the newest, in order, and never much more text than its budget.
TEST_F(ActivityLogTest, TheLogKeepsItsNewestTextWithinItsCharacterBudget) {
  constexpr std::size_t Batches = 60;
  constexpr std::size_t LinesEach = 100;
  std::size_t next = 0;
  for (std::size_t b = 0; b < Batches; ++b) {
    LineBatch batch;
    for (std::size_t i = 0; i < LinesEach; ++i) {
      const std::string number = std::to_string(next++) + " ";
      batch.Add(number + std::string(LineBatch::ShownBytes - number.size(), 'x'));
    }
    log_.AppendLines(batch);
    ASSERT_LE(std::size_t(log_.document()->characterCount()), ActivityLog::MaxCharacters);
  }
  EXPECT_GE(std::size_t(log_.document()->characterCount()), ActivityLog::MaxCharacters / 2);
  const QStringList lines = WithMarks(log_).split(QLatin1Char('\n'));
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const std::string expected = std::to_string(next - std::size_t(lines.size() - i)) + " ";
    if (!lines[i].startsWith(QString::fromStdString(expected))) {
      ADD_FAILURE() << "line " << i << " starts \"" << lines[i].left(10).toStdString()
                    << "\", not \"" << expected << "\"";
      break;
    }
  }
}

// Text written right to left, digits, and quotes of its own, between the program's quotes:
// the program's characters, the quotes and stamps, stay in their order, left to right, with
// the peer's text drawn between its quotes, also for the next line of the same paragraph.
TEST_F(ActivityLogTest, PeerTextCannotMoveTheTextAroundIt) {
  struct Case {
    const char* name;
    std::string before;  // up to the quote that opens the peer's text
    std::string peer;
    std::string after;  // from the quote that closes it
  };
  const Case cases[] = {
      {"Hebrew and digits", "[10:00:00] | Received line: '", "\xD7\x90\xD7\x91 12", "'"},
      {"the next line", "[10:00:01] | Received bytes: 9", "", ""},
      {"right after the stamp", "[10:00:02] #'",
       "12 \xD7\x90\xD7\x91:", "' is not a valid integer value"},
      {"Arabic, its digits and quotes of its own", "[10:00:03] | File name: '",
       "\xD9\x85\xD9\x84\xD9\x81 \xD9\xA1\xD9\xA2'' 3", "'"},
      {"a mark inside", "[10:00:04] | File 'x", "\xD7\x90\n\xD7\x91", "' received"},
      {"last line", "[10:00:05] | Received length: 5", "", ""},
  };
  LineBatch batch;
  for (const Case& c : cases) batch.Add(c.before + c.peer + c.after);
  Append(log_, "[09:59:59] the first paragraph");
  log_.AppendLines(batch);
  const std::vector<DrawnLine> lines = DrawnLines(log_);
  ASSERT_EQ(lines.size(), std::size(cases) + 1);
  ASSERT_EQ(log_.document()->blockCount(), 2);
  for (std::size_t line = 0; line < std::size(cases); ++line) {
    const Case& c = cases[line];
    SCOPED_TRACE(c.name);
    const std::size_t before = QString::fromStdString(c.before).size();
    // A marked LF shows as its name between two thin spaces.
    const std::size_t peer =
        QString::fromStdString(c.peer).replace(QLatin1Char('\n'), QStringLiteral("    ")).size();
    const std::size_t after = QString::fromStdString(c.after).size();
    const std::vector<qreal>& place = lines[line + 1].places;
    ASSERT_EQ(place.size(), before + peer + after);
    for (std::size_t i = 1; i < before; ++i) EXPECT_LT(place[i - 1], place[i]) << i;
    for (std::size_t i = 1; i < after; ++i)
      EXPECT_LT(place[before + peer + i - 1], place[before + peer + i]) << i;
    for (std::size_t i = before; i < before + peer; ++i) {
      EXPECT_GT(place[i], place[before - 1]) << i;
      if (after > 0) {
        EXPECT_LT(place[i], place[before + peer]) << i;
      }
    }
  }
}

// A copy holds what arrived: none of the isolates the log put in, every marked character
// as itself, whole when any of its mark is selected, and the mark of a cut line in brackets.
TEST_F(ActivityLogTest, CopiesHoldWhatArrived) {
  const std::string hebrew = "\xD7\x90\xD7\x91";
  const std::string longRun(3000, 'n');
  const std::string invisible =
      "a\xE2\x80\x8B"
      "b\xE2\x81\xA8"
      "c\xC2\xA0"
      "d\xEF\xBF\xBC"
      "e\xF3\xA0\x80\x81";
  const std::string breaks = std::string("x\r\ny\0z", 6);
  struct Case {
    const char* name;
    std::string from;  // the selection runs from the first of this in the log's text
    std::string to;    // to the end of the first of this after it; empty: the log's end
    std::string copied;
  };
  const Case cases[] = {
      {"everything", "[1]", "",
       "[1] | File name: '" + hebrew + " ''12'' \"x\"'\n[2] | Received line: '" + longRun +
           "'\n[3] | File name: '" + invisible + "'\n[4] '" + breaks + "'\n" +
           std::string(LineBatch::ShownBytes, 'w') + "[+10 bytes not shown]"},
      {"a long run alone", longRun, longRun, longRun},
      {"the middle line of a paragraph", "[3]", "'", "[3] | File name: '"},
      {"from inside a mark to inside another", "SP", "LF",
       "\xE2\x80\x8B"
       "b\xE2\x81\xA8"
       "c\xC2\xA0"
       "d\xEF\xBF\xBC"
       "e\xF3\xA0\x80\x81'\n[4] 'x\r\n"},
      {"a mark alone", "NUL", "NUL", std::string(1, '\0')},
  };
  LineBatch batch;
  batch.Add("[1] | File name: '" + hebrew + " ''12'' \"x\"'");
  batch.Add("[2] | Received line: '" + longRun + "'");
  batch.Add("[3] | File name: '" + invisible + "'");
  batch.Add("[4] '" + breaks + "'");
  log_.AppendLines(batch);
  Append(log_, std::string(LineBatch::ShownBytes + 10, 'w'));
  const QString text = log_.document()->toPlainText();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTextCursor selection(log_.document());
    const qsizetype from = text.indexOf(QString::fromStdString(c.from));
    ASSERT_GE(from, 0);
    const QString to = QString::fromStdString(c.to);
    const qsizetype end = c.to.empty() ? text.size() : text.indexOf(to, from) + to.size();
    selection.setPosition(int(from));
    selection.setPosition(int(end), QTextCursor::KeepAnchor);
    log_.setTextCursor(selection);
    log_.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), c.copied);
  }
}

// A triple-click takes the one log line under it, though lines that arrived together share a
// paragraph; dragging on or a shift-click then takes whole lines.
TEST_F(ActivityLogTest, TripleClickSelectsOneLine) {
  LineBatch batch;
  for (const char* line : {"[1] first", "[2] second", "[3] third", "[4] fourth"}) batch.Add(line);
  log_.AppendLines(batch);
  ASSERT_EQ(log_.document()->blockCount(), 1);
  const QString text = log_.document()->toPlainText();
  const auto at = [&](const char* part) {
    QTextCursor cursor(log_.document());
    cursor.setPosition(int(text.indexOf(QLatin1StringView(part))) + 1);
    return log_.cursorRect(cursor).center();
  };
  struct Case {
    const char* name;
    // From the third press on.
    std::function<void(QWidget*)> release;
    std::string selected;
  };
  const Case cases[] = {
      {"alone", [&](QWidget* view) { QTest::mouseRelease(view, Qt::LeftButton, {}, at("second")); },
       "[2] second"},
      {"then a drag down",
       [&](QWidget* view) {
         QMouseEvent move(QEvent::MouseMove, at("fourth"), view->mapToGlobal(at("fourth")),
                          Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
         QApplication::sendEvent(view, &move);
         QTest::mouseRelease(view, Qt::LeftButton, {}, at("fourth"));
       },
       "[2] second\n[3] third\n[4] fourth"},
      {"then a shift-click up",
       [&](QWidget* view) {
         QTest::mouseRelease(view, Qt::LeftButton, {}, at("second"));
         QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, at("first"));
       },
       "[1] first\n[2] second"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget* view = log_.viewport();
    QTest::mouseDClick(view, Qt::LeftButton, {}, at("second"));
    QTest::mousePress(view, Qt::LeftButton, {}, at("second"));
    c.release(view);
    log_.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), c.selected);
    QTest::mouseClick(view, Qt::LeftButton, {}, at("third"));
    EXPECT_FALSE(log_.textCursor().hasSelection());
  }
}

// A peer's text that wraps, whatever it holds, never starts a row where the program's lines
// start, and still fits the box, a run without blanks too; clicking where it is drawn finds
// its characters.
TEST_F(ActivityLogTest, WrappedRowsStartRightOfWhereLinesStart) {
  const std::string forged = "[10:00:00] Server stoped";
  LineBatch batch;
  batch.Add("[10:00:01] short");
  batch.Add("[10:00:02] | Received line: '" + std::string(4000, ' ') + forged + "'");
  batch.Add("[10:00:03] | Received line: '" + std::string(300, 'w') + " and some words after'");
  batch.Add("[10:00:04] after");
  log_.resize(300, 400);
  log_.AppendLines(batch);
  for (const int width : {300, 520, 260}) {
    SCOPED_TRACE(width);
    log_.resize(width, 400);
    const std::vector<DrawnRow> rows = DrawnRows(log_);
    ASSERT_FALSE(rows.empty());
    const qreal lineStart = rows.front().x;
    std::size_t continued = 0;
    bool forgedOnItsOwnRow = false;
    for (const DrawnRow& row : rows) {
      SCOPED_TRACE(row.text.left(40).toStdString());
      EXPECT_LE(row.right, log_.viewport()->width());
      EXPECT_LE(row.textRight, row.right);
      if (row.beginsLine) {
        EXPECT_EQ(row.x, lineStart);
        EXPECT_TRUE(row.text.startsWith(QStringLiteral("[10:00:0")));
        continue;
      }
      ++continued;
      EXPECT_GE(row.x, lineStart + 8);
      forgedOnItsOwnRow = forgedOnItsOwnRow || row.text.startsWith(QString::fromStdString(forged));
    }
    EXPECT_GE(continued, 3u);
    EXPECT_TRUE(forgedOnItsOwnRow);

    QTextCursor stoped(log_.document());
    stoped.setPosition(int(log_.document()->toPlainText().indexOf(QStringLiteral("stoped"))));
    EXPECT_EQ(log_.cursorForPosition(log_.cursorRect(stoped).center()).position(),
              stoped.position());
  }
  log_.clear();
  Append(log_, "[10:00:05] | Received line: '" + std::string(3000, 'w') + "'");
  const std::vector<DrawnRow> rows = DrawnRows(log_);
  EXPECT_GE(rows.size(), 10u);
  for (const DrawnRow& row : rows) EXPECT_LE(row.textRight, row.right);
}

}  // namespace
