// The export file that appears only whole under its name and never replaces one (written unnamed
// or under a hidden name), and the existence check the console program makes before it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/console_output.h"
#include "platform/file_replace.h"
#include "support/ended_process.h"
#include "support/temp_folder.h"
#include "support/test_servers.h"

namespace quarvex {
namespace {

namespace fs = std::filesystem;
using test_support::names_in;
using test_support::read_file;

class ExportFileFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    dir_ = folder_.path();
  }
  const test_support::TempFolder folder_;
  fs::path dir_;
};

// The export is written where nobody sees it and shows under its name only when complete.
TEST_F(ExportFileFixture, APendingFileAppearsOnlyWholeAndNeverReplaces) {
  const std::string out = (dir_ / "out.csv").string();
  {
    DestinationFolder folder;
    ASSERT_FALSE(folder.open_for(out).has_value());
    EXPECT_EQ(folder.destination_name(), "out.csv");
    PendingFile file;
    ASSERT_FALSE(file.create(std::move(folder)).has_value());
    ASSERT_FALSE(file.file().write_all("a,b\r\n").has_value());
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{}) << "nothing is visible while writing";
    ASSERT_FALSE(file.publish().has_value());
  }
  EXPECT_EQ(read_file(out), "a,b\r\n");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"out.csv"});

  // A name taken by the time the export is complete stays as it is, also a dangling link.
  const std::string link = (dir_ / "link.csv").string();
  fs::create_symlink(dir_ / "target-that-does-not-exist", link);
  for (const std::string& taken : {out, link}) {
    SCOPED_TRACE(taken);
    DestinationFolder folder;
    ASSERT_FALSE(folder.open_for(taken).has_value());
    PendingFile file;
    ASSERT_FALSE(file.create(std::move(folder)).has_value());
    ASSERT_FALSE(file.file().write_all("new").has_value());
    auto refused = file.publish();
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->text(), "File exists (os error 17)");
  }
  EXPECT_EQ(read_file(out), "a,b\r\n");
  EXPECT_FALSE(fs::exists(dir_ / "target-that-does-not-exist"));
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"link.csv", "out.csv"}));
}

TEST_F(ExportFileFixture, AnUnpublishedFileLeavesNothingBehind) {
  {
    DestinationFolder folder;
    ASSERT_FALSE(folder.open_for((dir_ / "never.json").string()).has_value());
    PendingFile file;
    ASSERT_FALSE(file.create(std::move(folder)).has_value());
    ASSERT_FALSE(file.file().write_all("[").has_value());
    EXPECT_FALSE(file.discard().has_value());
  }
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{});
  DestinationFolder missing;
  auto error = missing.open_for((dir_ / "no-such-folder" / "x.txt").string());
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->text(), "No such file or directory (os error 2)");
  EXPECT_FALSE(path_entry_exists((dir_ / "nothing").string()));
}

// Where the file system has no unnamed files the export is written under a hidden name beside
// the destination: the same promises hold, and the hidden name never outlives the export.
TEST_F(ExportFileFixture, AHiddenPendingFileAppearsOnlyWholeAndNeverReplaces) {
  const std::string out = (dir_ / "out.csv").string();
  const std::string hidden_prefix = ".quarvex-new-" + std::to_string(current_process_id()) + "-";
  std::string hidden;
  {
    DestinationFolder folder;
    ASSERT_FALSE(folder.open_for(out).has_value());
    PendingFile file;
    ASSERT_FALSE(file.create(std::move(folder), PendingFile::Kind::HiddenName).has_value());
    hidden = fs::path(file.hidden_path()).filename().string();
    EXPECT_EQ(file.hidden_path(), (dir_ / hidden).string());
    EXPECT_EQ(hidden.rfind(hidden_prefix, 0), 0u) << hidden;
    EXPECT_TRUE(hidden.ends_with(".tmp")) << hidden;
    ASSERT_FALSE(file.file().write_all("a,b\r\n").has_value());
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{hidden}) << "only the hidden name while writing";
    ASSERT_FALSE(file.publish().has_value());
    EXPECT_EQ(file.hidden_path(), "");
  }
  EXPECT_EQ(read_file(out), "a,b\r\n");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"out.csv"});

  // A name taken by the time the export is complete stays as it is, also a dangling link; the
  // hidden file goes, by discard() or with the pending file.
  const std::string link = (dir_ / "link.csv").string();
  fs::create_symlink(dir_ / "target-that-does-not-exist", link);
  for (const bool discard : {true, false}) {
    for (const std::string& taken : {out, link}) {
      SCOPED_TRACE(taken + (discard ? ", discarded" : ", dropped"));
      {
        DestinationFolder folder;
        ASSERT_FALSE(folder.open_for(taken).has_value());
        PendingFile file;
        ASSERT_FALSE(file.create(std::move(folder), PendingFile::Kind::HiddenName).has_value());
        ASSERT_FALSE(file.hidden_path().empty());
        ASSERT_FALSE(file.file().write_all("new").has_value());
        auto refused = file.publish();
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ(refused->text(), "File exists (os error 17)");
        if (discard) {
          EXPECT_FALSE(file.discard().has_value());
          EXPECT_EQ(file.hidden_path(), "");
        }
      }
      EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"link.csv", "out.csv"}));
    }
  }
  EXPECT_EQ(read_file(out), "a,b\r\n");
  EXPECT_FALSE(fs::exists(dir_ / "target-that-does-not-exist"));
}

TEST_F(ExportFileFixture, AnUnpublishedHiddenFileLeavesNothingBehindButNeverRemovesAnother) {
  {
    DestinationFolder folder;
    ASSERT_FALSE(folder.open_for((dir_ / "never.json").string()).has_value());
    PendingFile file;
    ASSERT_FALSE(file.create(std::move(folder), PendingFile::Kind::HiddenName).has_value());
    ASSERT_FALSE(file.file().write_all("[").has_value());
    EXPECT_EQ(names_in(dir_).size(), 1u);
    EXPECT_FALSE(file.discard().has_value());
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{}) << "discard() removes the hidden name";
  }
  {
    DestinationFolder folder;
    ASSERT_FALSE(folder.open_for((dir_ / "never.json").string()).has_value());
    PendingFile file;
    ASSERT_FALSE(file.create(std::move(folder), PendingFile::Kind::HiddenName).has_value());
    ASSERT_FALSE(file.file().write_all("[").has_value());
  }
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{}) << "dropped unpublished, the hidden name goes";

  // A file put in place of the hidden name meanwhile is not ours: it stays.
  std::string hidden;
  {
    DestinationFolder folder;
    ASSERT_FALSE(folder.open_for((dir_ / "never.json").string()).has_value());
    PendingFile file;
    ASSERT_FALSE(file.create(std::move(folder), PendingFile::Kind::HiddenName).has_value());
    hidden = fs::path(file.hidden_path()).filename().string();
    fs::remove(dir_ / hidden);
    std::ofstream(dir_ / hidden) << "someone else's";
  }
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{hidden});
  EXPECT_EQ(read_file(dir_ / hidden), "someone else's");
}

// A killed export on a file system without unnamed files leaves its hidden name: the next pending
// file made in that folder removes it once its process has ended, and nothing else.
TEST_F(ExportFileFixture, HiddenFilesOfEndedProcessesGoWithTheNextPendingFile) {
  const pid_t ended = test_support::ended_process_id();
  ASSERT_GT(ended, 0);
  const std::string gone = std::to_string(ended), live = std::to_string(getppid());
  struct Entry {
    std::string name;
    enum { File, Link, Folder, OtherUsersFile } kind;
    bool removed;
  };
  const std::vector<Entry> entries = {
      {".quarvex-new-" + gone + "-0.tmp", Entry::File, true},
      {".quarvex-new-" + gone + "-18446744073709551615.tmp", Entry::File, true},
      {".quarvex-new-" + live + "-0.tmp", Entry::File, false},  // its process still runs
      {".quarvex-new-" + std::to_string(current_process_id()) + "-7.tmp", Entry::File, false},
      {".quarvex-new-" + gone + "-1.tmp", Entry::Link, false},
      {".quarvex-new-" + gone + "-2.tmp", Entry::Folder, false},
      {".quarvex-new-" + gone + "-10.tmp", Entry::OtherUsersFile, false},  // only made by root
      {".quarvex-new-" + gone + "-03.tmp", Entry::File, false},
      {".quarvex-new-0" + gone + "-3.tmp", Entry::File, false},
      {".quarvex-new-" + gone + "-4.tmp.bak", Entry::File, false},
      {".quarvex-new-" + gone + ".tmp", Entry::File, false},
      {".quarvex-new--" + gone + "-5.tmp", Entry::File, false},
      {"quarvex-new-" + gone + "-6.tmp", Entry::File, false},
      {".quarvex-export-" + gone + "-8.tmp", Entry::File, false},  // the window's own name: its job
      {".quarvex-new-99999999999-9.tmp", Entry::File, false},     // no process can have that id
  };
  const fs::path outside = dir_ / "outside";
  fs::create_directory(outside);
  std::ofstream(outside / "target") << "kept";
  std::vector<std::string> expected = {"outside"};
  for (const Entry& e : entries) {
    if (e.kind == Entry::OtherUsersFile) {
      if (geteuid() != 0) continue;
      std::ofstream(dir_ / e.name) << "x";
      ASSERT_EQ(::lchown((dir_ / e.name).c_str(), 65534, 65534), 0);
    }
    if (e.kind == Entry::File) std::ofstream(dir_ / e.name) << "x";
    if (e.kind == Entry::Link) fs::create_symlink(outside / "target", dir_ / e.name);
    if (e.kind == Entry::Folder) fs::create_directory(dir_ / e.name);
    if (!e.removed) expected.push_back(e.name);
  }
  std::sort(expected.begin(), expected.end());
  for (const PendingFile::Kind kind : {PendingFile::Kind::UnnamedWherePossible, PendingFile::Kind::HiddenName}) {
    DestinationFolder folder;
    ASSERT_FALSE(folder.open_for((dir_ / "out.csv").string()).has_value());
    PendingFile file;
    ASSERT_FALSE(file.create(std::move(folder), kind).has_value());
    ASSERT_FALSE(file.discard().has_value());
  }
  EXPECT_EQ(names_in(dir_), expected);
  EXPECT_EQ(read_file((outside / "target").string()), "kept");
}

// A writer whose process id this process cannot see (as from another PID namespace, where the id
// names nobody here): its hidden file carries the id of an ended process, yet stays while the
// writer lives, and goes with the next pending file once the writer has ended.
TEST_F(ExportFileFixture, AHiddenFileOfALiveWriterStaysWhateverItsProcessIdSays) {
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::close(ready[0]);
    ::close(done[1]);
    DestinationFolder folder;
    PendingFile file;
    const bool made = !folder.open_for((dir_ / "theirs.csv").string()) &&
                      !file.create(std::move(folder), PendingFile::Kind::HiddenName);
    const std::string name = made ? fs::path(file.hidden_path()).filename().string() : std::string();
    (void)!::write(ready[1], name.data(), name.size());
    ::close(ready[1]);
    char byte;
    (void)!::read(done[0], &byte, 1);
    ::_exit(made ? 0 : 1);
  }
  ::close(ready[1]);
  ::close(done[0]);
  char name[256] = {};
  ASSERT_GT(::read(ready[0], name, sizeof name - 1), 0) << "the writer made no hidden file";
  ::close(ready[0]);
  const std::string unseen = ".quarvex-new-" + std::to_string(test_support::ended_process_id()) + "-0.tmp";
  fs::rename(dir_ / name, dir_ / unseen);
  const auto clean = [&] {
    DestinationFolder folder;
    ASSERT_FALSE(folder.open_for((dir_ / "ours.csv").string()).has_value());
    PendingFile file;
    ASSERT_FALSE(file.create(std::move(folder), PendingFile::Kind::HiddenName).has_value());
  };
  clean();
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{unseen}) << "a live writer's file was removed";
  ::close(done[1]);
  ASSERT_EQ(test_support::wait_child(writer), 0);
  clean();
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{}) << "the ended writer's file stayed";
}

}  // namespace
}  // namespace quarvex
