// The log box draws every line as one line of the program's own: what could break it or
// reorder it is marked, everything else shows as it came.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTextBlock>
#include <QTextLayout>

#include <string>
#include <vector>

#include "line_batch.h"
#include "marked_text.h"

#include "activity_log.h"
#include "log_marks.h"

namespace {

void Append(ActivityLog& log, std::string_view line) {
  LineBatch batch;
  batch.Add(line);
  log.AppendLines(batch);
}

// The log as WithMarks reads it, without the break opportunities it puts into long runs.
std::string Shown(const ActivityLog& log) {
  return WithMarks(log).remove(QChar(0x200B)).toStdString();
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
    EXPECT_EQ(Shown(log_), c.shown);
  }
}

// However many marked characters the lines of one delivery hold, it draws no more than its
// bound of them; the rest show as replacement characters and every line stays one line. A
// line's cut is still told. The next delivery draws marks again.
TEST_F(ActivityLogTest, MarksBeyondTheBoundOfADeliveryShowAsReplacementCharacters) {
  constexpr std::size_t MarksEach = 500;
  constexpr std::size_t Lines = ActivityLog::MarksPerDelivery / MarksEach + 5;
  LineBatch batch;
  for (std::size_t i = 0; i < Lines; ++i) batch.Add("[1] a" + std::string(MarksEach, '\v') + "b");
  batch.Add(std::string(LineBatch::ShownBytes + 10, 'w'));
  log_.AppendLines(batch);
  const std::string first = Shown(log_);
  EXPECT_TRUE(
      first.ends_with(std::string(LineBatch::ShownBytes, 'w') + Mark("+10 bytes not shown")));
  EXPECT_EQ(Occurrences(first, Mark("VT")), ActivityLog::MarksPerDelivery);
  EXPECT_EQ(Occurrences(first, std::string(Replacement)),
            Lines * MarksEach - ActivityLog::MarksPerDelivery);
  EXPECT_EQ(Occurrences(first, "\n"), Lines);
  Append(log_, "[2] a\vb");
  EXPECT_EQ(Shown(log_), first + "\n[2] a" + Mark("VT") + "b");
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

}  // namespace
