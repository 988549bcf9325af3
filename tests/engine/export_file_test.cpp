/*
 * Checks that export_to_file puts a finished export in place all at once. The tests assert that a
 * bad index, a kill, a full file system, an immutable folder or a swapped folder link leaves the
 * old destination and no stray name, and that a replaced file keeps its permission bits. The
 * ExportFile fixture gives each test a temporary folder and two rows, a 5-byte file and a folder,
 * and expected_txt spells out their TXT bytes. Several tests fork: names_at_each_sync installs a
 * seccomp filter so that every fsync or fdatasync first lists the folder into a pipe through
 * on_trapped_sync, and row containers with their own operator[] kill the process or swap a link in
 * the middle of the write.
 */
#include "engine/export_file.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstddef>

#include <csignal>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file_replace.h"
#include "support/ended_process.h"
#include "support/temp_folder.h"
#include "support/test_servers.h"

namespace quarvex {
namespace {

namespace fs = std::filesystem;
using test_support::names_in;
using test_support::read_file;

// Replaces the file's whole content; the unnamed stream closes at the end of the statement, so the
// bytes are in the file before the next line reads it.
void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// The names in a folder, sorted: listing order is the file system's.
bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

class ExportFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    dir_ = folder_.path();
    // Row 0 is a 5-byte file with no time; row 1 is a folder with neither size nor time, so both
    // rows get an empty Modified cell and the folder also gets an empty size.
    rows_ = {{"a.txt", "/d", "/d/a.txt", false, 5, std::nullopt},
             {"b", "/d", "/d/b", true, std::nullopt, std::nullopt}};
  }

  // Exports both rows in order by default; TXT output does not use the ',' delimiter.
  Status export_txt(const fs::path& dest, const std::vector<std::size_t>& indices = {0, 1}) {
    return export_to_file(dest.string(), ExportFormat::Txt, U',', rows_, indices);
  }

  // The exact bytes export_txt writes for rows_: a UTF-8 byte order mark, a TAB-separated header,
  // CRLF line ends, the type TXT taken from the .txt name, and empty cells for the missing values.
  static std::string expected_txt() {
    return "\xEF\xBB\xBFName\tType\tLocation\tSize (bytes)\tModified\tFull path\r\n"
           "a.txt\tTXT\t/d\t5\t\t/d/a.txt\r\n"
           "b\tFolder\t/d\t\t\t/d/b\r\n";
  }

  // Owns the folder for the test's lifetime; tests compare names_in(dir_) with the expected list
  // to show no temporary name was left.
  const test_support::TempFolder folder_;
  fs::path dir_;
  std::vector<ResultRow> rows_;
};

TEST_F(ExportFile, WritesANewDestinationAndReplacesAnOldOneKeepingItsPermissionBits) {
  const fs::path dest = dir_ / "out.txt";
  ASSERT_TRUE(export_txt(dest).ok());
  EXPECT_EQ(read_file(dest), expected_txt());
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"out.txt"});

  // Narrowing the mode to 0640 before replacing shows that the new file takes the old one's
  // permission bits rather than those of a freshly created file.
  write_file(dest, "old content");
  fs::permissions(dest, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const Status replaced = export_txt(dest);
  ASSERT_TRUE(replaced.ok()) << replaced.error();
  EXPECT_EQ(read_file(dest), expected_txt());
  // Masking with perms::all compares only the permission bits.
  EXPECT_EQ(fs::status(dest).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"out.txt"});
}

TEST_F(ExportFile, AFailureHalfWayLeavesTheDestinationAsItWasAndNoTemporaryFile) {
  const fs::path existing = dir_ / "kept.txt";
  write_file(existing, "old content");
  // Index 7 is out of range for the two rows, so the export fails after writing row 0, and the old
  // destination must still hold its old bytes.
  const Status failed = export_txt(existing, {0, 7, 1});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Invalid result index");
  EXPECT_EQ(read_file(existing), "old content");

  // With a new destination and only a bad index, no file may appear at all, so the folder keeps
  // just kept.txt.
  const Status missing = export_txt(dir_ / "new.txt", {9});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"kept.txt"});
}

TEST_F(ExportFile, ADestinationThatIsAFolderFailsAtTheRename) {
  const fs::path folder = dir_ / "folder.txt";
  fs::create_directory(folder);
  write_file(folder / "inside", "x");
  // Renaming a file over a non-empty folder fails, and the error carries the system's message and
  // number; the folder, its content and the parent listing stay as they were.
  const Status status = export_txt(folder);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().find(" (os error "), std::string::npos) << status.error();
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"inside"});
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"folder.txt"});
}

TEST_F(ExportFile, ALeftoverTemporaryNameIsSkippedAndNumbersRise) {
  // Temporary names carry the process id and a rising number; a file planted under the number the
  // next export would try first makes that export move on to another one.
  const std::uint64_t next = next_export_temp_number();
  const std::string leftover = export_temp_file_name(next);
  EXPECT_EQ(leftover, ".quarvex-export-" + std::to_string(getpid()) + "-" +
                          std::to_string(next) + ".tmp");
  write_file(dir_ / leftover, "someone else's");
  ASSERT_TRUE(export_txt(dir_ / "out.txt").ok());
  // The planted file is neither overwritten nor removed, and the export still succeeds under
  // another number.
  EXPECT_EQ(read_file(dir_ / leftover), "someone else's");
  EXPECT_EQ(next_export_temp_number(), next + 2);  // the taken name and the one used
  std::vector<std::string> expected = {leftover, "out.txt"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir_), expected);
}

// What a child process saw at each of its syncs: the names in one folder, written to a pipe.
struct SyncWatch {
  // Descriptor of the watched folder, opened in the child before the filter goes in; the handler
  // rewinds it and reads it again at each sync.
  int folder = -1;
  // Write end of the pipe the parent reads.
  int report = -1;
};
// Global because a signal handler gets no argument of its own through which to find these.
SyncWatch sync_watch;

// Answers a trapped fsync or fdatasync: reports the folder's names (with system calls only: this
// runs in a signal handler) and lets the call succeed.
void on_trapped_sync(int, siginfo_t*, void* context) {
  // entries holds one getdents64 batch at a time; line collects every name, each followed by '/',
  // ends with a newline and goes out in a single write.
  char entries[8192];
  char line[8192];
  std::size_t used = 0;
  ::lseek(sync_watch.folder, 0, SEEK_SET);
  // getdents64 returns the number of bytes it filled, 0 at the end of the folder and a negative
  // value on failure, and either of the last two ends the loop; the raw call avoids readdir, which
  // is not async-signal-safe.
  for (long n; (n = ::syscall(SYS_getdents64, sync_watch.folder, entries, sizeof entries)) > 0;) {
    for (long at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      // Advancing before the checks means a skipped entry cannot stall the walk.
      at += entry->d_reclen;
      const std::size_t size = std::strlen(entry->d_name);
      // Skips the '.' and '..' entries but keeps other names that start with a dot, such as hidden
      // temporary files.
      if (entry->d_name[0] == '.' && (size == 1 || (size == 2 && entry->d_name[1] == '.'))) continue;
      // Two bytes stay reserved, one for the name's '/' and one for the final newline. With used
      // at 8180 and a 10-byte name, the total is 8192, which still fits and fills the buffer
      // exactly; a name that does not fit ends the current batch.
      if (used + size + 2 > sizeof line) break;
      std::memcpy(line + used, entry->d_name, size);
      used += size;
      line[used++] = '/';
    }
  }
  line[used++] = '\n';
  (void)!::write(sync_watch.report, line, used);
#if defined(__x86_64__)
  // A call answered with SECCOMP_RET_TRAP is not carried out: the kernel raises SIGSYS, and on
  // x86-64 the RAX value in effect when the handler returns becomes the call's result, so 0
  // reports a successful sync.
  static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RAX] = 0;
#endif
}

// Runs `job` in a child process in which every sync first reports the names in `folder`; those
// lists in order, each sorted and '/'-joined. Empty when the child could not trap its syncs.
std::vector<std::string> names_at_each_sync(const fs::path& folder, const std::function<void()>& job) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    // The folder is opened and SIGSYS is handled with SA_SIGINFO before the filter goes in, so the
    // handler receives the ucontext it edits.
    sync_watch = {::open(folder.c_str(), O_RDONLY | O_DIRECTORY), pipe_ends[1]};
    struct sigaction action {};
    action.sa_sigaction = on_trapped_sync;
    action.sa_flags = SA_SIGINFO;
    ::sigaction(SIGSYS, &action, nullptr);
    // Loads the system call number; fsync jumps two rules ahead to TRAP, fdatasync jumps one rule
    // ahead to TRAP, and every other call is allowed.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fsync, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fdatasync, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // Without PR_SET_NO_NEW_PRIVS an unprivileged process may not install a filter; exit status 1
    // tells the parent that syncs cannot be trapped here.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      ::_exit(1);
    }
    // The job runs under the filter; _exit afterwards skips the exit handlers and gtest teardown,
    // which belong to the parent.
    job();
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  // The parent closed its write end first, so read returns 0 once the child has ended, because the
  // child's copy was then the only one open.
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
  ::close(pipe_ends[0]);
  const test_support::ChildEnd how_it_ended = test_support::wait_child(child);
  // Exit status 1 means the filter could not be installed and quietly gives an empty result; any
  // other nonzero end, such as the 2 that a failed export uses, is also reported as a test
  // failure.
  if (how_it_ended != 0) {
    if (how_it_ended != 1) ADD_FAILURE() << "the watched export's process: " << how_it_ended;  // 1: no trap here
    return {};
  }
  std::vector<std::string> seen;
  // Each report line is a run of names, each followed by '/', so splitting ends exactly at the
  // newline. For example, the line out.txt/old.txt/ gives "old.txt/out.txt" after sorting, and an
  // empty folder gives an empty string.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    std::vector<std::string> names;
    for (std::size_t from = at; from < end;) {
      const std::size_t slash = text.find('/', from);
      names.push_back(text.substr(from, slash - from));
      from = slash + 1;
    }
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& name : names) joined += (joined.empty() ? "" : "/") + name;
    seen.push_back(joined);
    at = end + 1;
  }
  return seen;
}

// The sync of a large export takes long: a program killed meanwhile must leave nothing, so the
// file has no name of its own while it is synced, whether it replaces a file or is new.
TEST_F(ExportFile, AnExportHasNoNameWhileItIsSynced) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the trapped sync's result is set for x86-64 only";
#endif
  // old.txt exists in every case, so each report must list exactly that name: no new name,
  // temporary or final, may be visible while the data is synced.
  write_file(dir_ / "old.txt", "old content");
  struct Case {
    const char* why;
    std::function<bool()> job;
    std::string destination;
  };
  // Drives the lower-level steps directly; each call returns a value that is false on success, so
  // the chain stops at the first step that fails.
  const auto console_export = [this](const std::string& name) {
    DestinationFolder folder;
    PendingFile file;
    return !folder.open_for((dir_ / name).string()) && !file.create(std::move(folder)) &&
           !file.file().write_all(expected_txt()) && !file.publish();
  };
  const Case cases[] = {
      {"the window's export, new", [this] { return export_txt(dir_ / "new.txt").ok(); }, "new.txt"},
      {"the window's export, replacing", [this] { return export_txt(dir_ / "old.txt").ok(); }, "old.txt"},
      {"the console's export", [&] { return console_export("cli.txt"); }, "cli.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::vector<std::string> seen = names_at_each_sync(dir_, [&] {
      // Exit status 2 makes names_at_each_sync report the failed export.
      if (!c.job()) ::_exit(2);
    });
    ASSERT_FALSE(seen.empty()) << "the export failed, or its syncs could not be trapped";
    for (const std::string& names : seen) EXPECT_EQ(names, "old.txt");
    EXPECT_EQ(read_file(dir_ / c.destination), expected_txt());
    // Removing the destination and rewriting old.txt gives the next case the same starting folder.
    fs::remove(dir_ / c.destination);
    if (c.destination == "old.txt") write_file(dir_ / "old.txt", "old content");
  }
}

// A program killed between the rename's two steps left its complete file under the temporary
// name; hidden names of a file system without unnamed files stay behind the same way. The next
// export into the folder removes those of processes that have ended.
TEST_F(ExportFile, TemporaryFilesOfEndedProcessesGoWithTheNextExport) {
  // One process id known to have ended and the parent's, which is still running; each of the two
  // gets one hidden name with each prefix.
  const std::string gone = std::to_string(test_support::ended_process_id());
  const std::string live = std::to_string(getppid());
  for (const std::string& name : {".quarvex-export-" + gone + "-4.tmp", ".quarvex-new-" + gone + "-4.tmp",
                                 ".quarvex-export-" + live + "-4.tmp", ".quarvex-new-" + live + "-4.tmp"}) {
    write_file(dir_ / name, "left behind");
  }
  // Only the ended process's two names must be gone; the running process's two names stay next to
  // the new out.txt.
  ASSERT_TRUE(export_txt(dir_ / "out.txt").ok());
  std::vector<std::string> expected = {".quarvex-export-" + live + "-4.tmp", ".quarvex-new-" + live + "-4.tmp",
                                       "out.txt"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir_), expected);
}

// Rows whose reader is killed (as by kill -9) when it reaches the second row.
struct RowsThatKillTheReader {
  // Provides only size() and operator[], which is enough for export_to_file here.
  const std::vector<ResultRow>* rows;
  std::size_t size() const { return rows->size(); }
  const ResultRow& operator[](std::size_t i) const {
    // Row 0 has already been read, so the kill lands in the middle of the write, before the export
    // can put anything in place.
    if (i == 1) ::raise(SIGKILL);
    return (*rows)[i];
  }
};

TEST_F(ExportFile, AProgramKilledWhileWritingLeavesNoFileBehind) {
  write_file(dir_ / "old.txt", "old content");
  // Each destination is exported in its own child, so the SIGKILL ends only that child and the
  // parent can then inspect the folder.
  for (const char* name : {"new.txt", "old.txt"}) {
    SCOPED_TRACE(name);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const RowsThatKillTheReader rows{&rows_};
      (void)export_to_file((dir_ / name).string(), ExportFormat::Txt, U',', rows, {0, 1});
      ::_exit(0);
    }
    const test_support::ChildEnd end = test_support::wait_child(child);
    // Any other end would mean the export did not reach row 1.
    ASSERT_TRUE(end.how == test_support::ChildEnd::How::Signalled && end.value == SIGKILL) << end;
    // Neither the new name nor any temporary name survives, and the file being replaced keeps its
    // bytes.
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"old.txt"});
    EXPECT_EQ(read_file(dir_ / "old.txt"), "old content");
  }
}

// Rows that swap a link in the destination's path while the export reads them.
struct RowsThatSwapALink {
  const std::vector<ResultRow>* rows;
  fs::path link;
  fs::path new_target;
  // Declared mutable so the const operator[] can record the swap and make it only once.
  mutable bool swapped = false;

  std::size_t size() const { return rows->size(); }
  const ResultRow& operator[](std::size_t i) const {
    if (i == 1 && !swapped) {
      swapped = true;
      // Creating a fresh link beside the old one and renaming it over the old one replaces the
      // link in one step, so the path is never missing.
      const fs::path fresh = link.string() + ".new";
      fs::create_directory_symlink(new_target, fresh);
      fs::rename(fresh, link);
    }
    return (*rows)[i];
  }
};

TEST_F(ExportFile, AFolderLinkSwappedDuringTheWriteChangesNothing) {
  const fs::path first = dir_ / "first";
  const fs::path second = dir_ / "second";
  fs::create_directory(first);
  fs::create_directory(second);
  fs::create_directory_symlink(first, dir_ / "via");
  const RowsThatSwapALink rows{&rows_, dir_ / "via", second};
  // The destination goes through the link via, which points at first until row 1 is read.
  const Status status =
      export_to_file((dir_ / "via" / "out.txt").string(), ExportFormat::Txt, U',', rows, {0, 1});
  // Makes sure the swap actually happened before the outcome is judged.
  ASSERT_TRUE(rows.swapped);
  ASSERT_TRUE(status.ok()) << status.error();
  // Everything happened in the folder the link named when the export began.
  EXPECT_EQ(read_file(first / "out.txt"), expected_txt());
  EXPECT_EQ(names_in(first), std::vector<std::string>{"out.txt"});
  EXPECT_EQ(names_in(second), std::vector<std::string>{});
}

TEST_F(ExportFile, ABareFileNameIsWrittenThroughTheCurrentFolder) {
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  const Status status = export_to_file("bare.txt", ExportFormat::Txt, U',', rows_, {0, 1});
  // The old working folder is restored before any assertion, because a failing ASSERT returns at
  // once and would leave the process inside dir_.
  fs::current_path(before);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(read_file(dir_ / "bare.txt"), expected_txt());
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"bare.txt"});
}

TEST_F(ExportFile, AnUnwritableFolderFailsAtCreationAndChangesNothing) {
  const fs::path locked = dir_ / "locked";
  fs::create_directory(locked);
  write_file(locked / "out.txt", "old content");
  // Root ignores permission bits; an immutable folder refuses even root.
  if (!run("chattr +i '" + locked.string() + "'")) GTEST_SKIP() << "chattr +i is not available";
  const Status status = export_txt(locked / "out.txt");
  // The flag is cleared before the assertions, so a failing assertion does not leave the folder
  // immutable.
  run("chattr -i '" + locked.string() + "'");
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().find(" (os error "), std::string::npos) << status.error();
  EXPECT_EQ(read_file(locked / "out.txt"), "old content");
  EXPECT_EQ(names_in(locked), std::vector<std::string>{"out.txt"});
}

TEST_F(ExportFile, AFullFileSystemFailsAndLeavesTheOldFileAndNoTemporaryFile) {
  const fs::path mnt = dir_ / "small";
  fs::create_directory(mnt);
  // Mounting needs privileges, so the test is skipped where mounting is refused; 64 KiB is far
  // below the size of this export.
  if (!run("mount -t tmpfs -o size=64k tmpfs '" + mnt.string() + "'"))
    GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  write_file(mnt / "out.txt", "old content");
  // 2000 rows, each with a 200-byte name, make a CSV of more than 400,000 bytes, so some write
  // must run out of space.
  std::vector<ResultRow> big(2000, ResultRow{std::string(200, 'n'), "/d", "/d/x", false, 1, {}});
  std::vector<std::size_t> indices(big.size());
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i;
  const Status status =
      export_to_file((mnt / "out.txt").string(), ExportFormat::Csv, U',', big, indices);
  // The results are read before unmounting, since after umount the path shows the empty folder
  // underneath.
  const std::string old = read_file(mnt / "out.txt");
  const std::vector<std::string> left = names_in(mnt);
  run("umount '" + mnt.string() + "'");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "No space left on device (os error 28)");
  EXPECT_EQ(old, "old content");
  EXPECT_EQ(left, std::vector<std::string>{"out.txt"});
}

}  // namespace
}  // namespace quarvex
