// The shell commands of the README's "Sending from a script" section, run as they stand by
// /bin/sh against the real Server window listening on loopback: every line they send shows
// in the window's log, every file they send lands byte for byte in downloads/. The README
// cannot drift from what works, since these are its own commands.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QThread>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/core/text.h"
#include "common/ui/control_names.h"
#include "tests/support/server_window_harness.h"
#include "tests/support/settings_folder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_probe.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view Section = "## Sending from a script";
constexpr std::string_view EncryptedSection = "## Sending from a script, encrypted";

// The fenced blocks between the section's heading and the next heading of its level.
std::vector<std::string> SectionBlocks(const fs::path& readme, std::string_view section = Section) {
  std::ifstream in(readme);
  std::vector<std::string> blocks;
  std::string line, block;
  bool inSection = false, inBlock = false;
  while (std::getline(in, line)) {
    if (inBlock) {
      if (line.starts_with("```")) {
        blocks.push_back(block);
        inBlock = false;
      } else {
        block += line + "\n";
      }
    } else if (line.starts_with("## ")) {
      inSection = line == section;
    } else if (inSection && line.starts_with("```")) {
      inBlock = true;
      block.clear();
    }
  }
  return blocks;
}

// What a block sends is told by the variables it uses.
bool SendsText(const std::string& block) { return block.find("$TEXT") != std::string::npos; }
bool SendsFile(const std::string& block) { return block.find("$FILE") != std::string::npos; }

bool HoldsExactly(const fs::path& path, const std::string& content) {
  return fs::exists(path) && ReadFile(path) == content;
}

std::string SizeText(const fs::path& path) {
  return fs::exists(path) ? std::to_string(fs::file_size(path)) + " bytes" : "no file";
}

class ScriptSendTest : public ::testing::Test {
protected:
  void SetUp() override {
    server_.Open();
    ASSERT_NE(server_.StartOn("0"), 0) << testing::PrintToString(server_.ErrorBoxes());
  }

  // Closing stops the listener, as the program does before its window goes.
  void TearDown() override { server_.Form().close(); }

  std::string Log() const { return server_.LogBox().toPlainText().toStdString(); }

  // Runs one block in /bin/sh with the variables the README's commands use; what it wrote.
  std::string Run(const std::string& block, const std::string& text, const fs::path& file) {
    QProcess shell;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // An address rather than a name: a package build root may have no host table.
    environment.insert("HOST", "127.0.0.1");
    environment.insert("PORT", QString::number(server_.Form().BoundPort()));
    environment.insert("TEXT", QString::fromStdString(text));
    environment.insert("FILE", QString::fromStdString(file.string()));
    shell.setProcessEnvironment(environment);
    shell.setWorkingDirectory(QString::fromStdString(files_.Path().string()));
    shell.start("/bin/sh", {"-eu", "-c", QString::fromStdString(block)});
    shell.closeWriteChannel();
    EXPECT_TRUE(shell.waitForFinished(20000)) << "the commands hang";
    EXPECT_EQ(shell.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    return shell.readAllStandardOutput().toStdString();
  }

  // What the block sends shows: its line in the log, its file whole in downloads/.
  void ExpectDelivered(const std::string& block, const std::string& text, const fs::path& landed,
                       const std::string& content) const {
    if (SendsText(block)) {
      EXPECT_TRUE(WaitUntil([&] { return Log().find(Quoted(text)) != std::string::npos; }))
          << Log();
    }
    if (SendsFile(block)) {
      EXPECT_TRUE(WaitUntil([&] { return HoldsExactly(landed, content); }))
          << "landed: " << SizeText(landed) << " of " << content.size() << "\n"
          << Log();
    }
  }

  // Presses Always in the window that asks about an unknown sender, once it shows.
  bool AnswerAlways() {
    auto& panel = server_.Find<QWidget>(control_name::server::AdmissionPanel);
    if (!panel.isVisible()) return false;
    server_.Find<QPushButton>(control_name::server::AlwaysButton).click();
    return true;
  }

  ServerWindowHarness server_;
  TempDir files_;
};

TEST_F(ScriptSendTest, EveryCommandOfTheReadmeDeliversWhatItSends) {
  const std::vector<std::string> blocks = SectionBlocks(README_PATH);
  ASSERT_TRUE(std::any_of(blocks.begin(), blocks.end(), SendsFile)) << "no file command";
  ASSERT_TRUE(std::any_of(blocks.begin(), blocks.end(), SendsText)) << "no line command";

  // A quote, a percent sign, a backslash and non-ASCII bytes: quoting mistakes in the
  // commands garble one of them. The file spans many blocks and holds every byte value.
  const fs::path file = files_.Path() / "report 100% it's.bin";
  std::string content;
  for (int byte = 0; byte < 256; ++byte) content += char(byte);
  content += "\r\nline\r\n" + PatternBytes(300000);
  WriteFile(file, content);
  const fs::path landed = server_.Downloads() / file.filename();

  for (std::size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE("block " + std::to_string(i + 1) + ":\n" + blocks[i]);
    const std::string text = "it's 100% \\n Grüße from block " + std::to_string(i + 1);
    ASSERT_TRUE(SendsText(blocks[i]) || SendsFile(blocks[i])) << "sends neither TEXT nor FILE";
    (void)Run(blocks[i], text, file);
    ExpectDelivered(blocks[i], text, landed, content);
    fs::remove(landed);
  }
  EXPECT_EQ(server_.ErrorBoxes(), Lines{});
}

// The encrypted section's blocks in order: the script's key, a line the Server asks about
// (answered Always here, as a user would), a file then served at once, and the fingerprint
// check, which must print the Server's own key.
TEST_F(ScriptSendTest, TheEncryptedCommandsDeliverWhatTheySendOnceTheServerTrustsThem) {
  const std::vector<std::string> blocks = SectionBlocks(README_PATH, EncryptedSection);
  ASSERT_TRUE(std::any_of(blocks.begin(), blocks.end(), SendsFile)) << "no file command";
  ASSERT_TRUE(std::any_of(blocks.begin(), blocks.end(), SendsText)) << "no line command";
  const fs::path file = files_.Path() / "report 100% it's.bin";
  const std::string content = PatternBytes(300000);
  WriteFile(file, content);
  const fs::path landed = server_.Downloads() / file.filename();
  bool answered = false;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE("block " + std::to_string(i + 1) + ":\n" + blocks[i]);
    const std::string text = "it's 100% \\n Grüße over TLS from block " + std::to_string(i + 1);
    const std::string printed = Run(blocks[i], text, file);
    if (!answered && (SendsText(blocks[i]) || SendsFile(blocks[i]))) {
      ASSERT_TRUE(WaitUntil([&] { return AnswerAlways(); })) << "the Server did not ask\n" << Log();
      answered = true;
    }
    ExpectDelivered(blocks[i], text, landed, content);
    if (blocks[i].find("sha256sum") != std::string::npos) {
      const std::string own = CertificateFingerprint(SettingsFile("server.crt")).Text();
      EXPECT_EQ(printed.substr(0, 64), own.substr(Fingerprint::Prefix.size())) << Log();
    }
  }
  EXPECT_EQ(server_.ErrorBoxes(), Lines{});
}

}  // namespace
