#include "cli/cli_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/output_ends.h"
#include "support/temp_folder.h"

namespace quarvex {
namespace {

// An empty file in a fresh temporary folder, open for writing.
struct TempFile {
  test_support::TempFolder folder;
  std::string path = folder.file("out");
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ~TempFile() {
    if (fd >= 0) ::close(fd);
  }
  std::string contents() const { return test_support::read_file(path); }
};

std::string pattern_bytes(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 23);
  return s;
}

TEST(CancellableWriter, PiecesAroundTheBufferSizeArriveWholeAndInOrder) {
  const std::vector<std::vector<std::size_t>> sequences = {
      {1, 8191, 1},          // fills the buffer exactly
      {100, 8192, 7},        // a piece as large as the buffer goes out after the rest
      {8193},                // larger than the buffer from an empty one
      {5000, 5000, 5000},    // pieces that do not fit the free part
      {0, 3, 0, 20000, 2},   // empty pieces change nothing
  };
  for (const auto& sizes : sequences) {
    TempFile file;
    std::atomic<bool> cancel{false};
    std::string expected;
    {
      CancellableWriter writer(file.fd, cancel);
      char seed = 'A';
      for (std::size_t n : sizes) {
        const std::string piece = pattern_bytes(n, seed++);
        expected += piece;
        ASSERT_TRUE(writer.write(piece).ok());
      }
      ASSERT_TRUE(writer.flush().ok());
    }
    EXPECT_EQ(file.contents(), expected) << "pieces: " << sizes.size();
  }
}

TEST(CancellableWriter, SmallWritesWaitInTheBufferUntilFlush) {
  TempFile file;
  std::atomic<bool> cancel{false};
  CancellableWriter writer(file.fd, cancel);
  ASSERT_TRUE(writer.write("/a/b\n").ok());
  EXPECT_EQ(file.contents(), "");
  ASSERT_TRUE(writer.flush().ok());
  EXPECT_EQ(file.contents(), "/a/b\n");
}

TEST(CancellableWriter, CancelRefusesWritesButCloseDeliversAcceptedBytes) {
  TempFile file;
  std::atomic<bool> cancel{false};
  CancellableWriter writer(file.fd, cancel);
  ASSERT_TRUE(writer.write("kept\n").ok());
  cancel = true;
  Status refused = writer.write("dropped\n");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Cancelled");
  Status flush = writer.flush();
  ASSERT_FALSE(flush.ok());
  EXPECT_EQ(flush.error(), "Cancelled");
  EXPECT_EQ(file.contents(), "");
  writer.close();
  EXPECT_EQ(file.contents(), "kept\n");
}

TEST(CancellableWriter, ClosedPipeIsASystemWriteError) {
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  std::atomic<bool> cancel{false};
  {
    CancellableWriter writer(fds[1], cancel);
    ASSERT_TRUE(writer.write("short\n").ok());  // still buffered
    Status failed = writer.write(pattern_bytes(9000, 'a'));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Broken pipe (os error 32)");
  }  // close ignores the second failure
  ::close(fds[1]);
}

TEST(CancellableWriter, LargePieceCutShortIsDeliveredByCloseLikeBufferedBytes) {
  // A piece larger than the buffer goes out in blocks. Where the reader takes only its beginning
  // before the write fails (a cancel, or here a full pipe that does not wait), the rest is kept
  // for close() as buffered bytes are, so that the output still ends where a piece ends.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  const std::string filler(4096, 'x');
  std::size_t filled = 0;
  for (ssize_t n; (n = ::write(fds[1], filler.data(), filler.size())) > 0;) filled += static_cast<std::size_t>(n);
  auto read_all = [&] {
    std::string got;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) got.append(chunk, static_cast<std::size_t>(n));
    return got;
  };
  char room[5000];
  ASSERT_EQ(::read(fds[0], room, sizeof room), static_cast<ssize_t>(sizeof room));  // a page of room
  std::atomic<bool> cancel{false};
  const std::string piece = pattern_bytes(3 * CLI_WRITE_BUFFER_BYTES, 'a');
  std::string got;
  {
    CancellableWriter writer(fds[1], cancel);
    ASSERT_FALSE(writer.write(piece).ok());
    got = read_all();
    writer.close();
  }
  got += read_all();
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_EQ(got.size(), filled - sizeof room + piece.size());
  EXPECT_EQ(got.substr(filled - sizeof room), piece);
}

// After a cancel, a pipe with room for one slot and a reader that takes nothing more: the lines
// that go out whole do, and the one that would be cut is not begun.
TEST(CancellableWriter, ACancelledCloseLeavesAPipeOnALineFeed) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const std::string filler(4096, 'x');
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  std::size_t filled = 0;
  for (ssize_t n; (n = ::write(fds[1], filler.data(), filler.size())) > 0;) filled += static_cast<std::size_t>(n);
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, 0), 0);
  char slot[4096];
  ASSERT_EQ(::read(fds[0], slot, sizeof slot), static_cast<ssize_t>(sizeof slot));  // one slot of room
  const std::string first = "/first/" + std::string(2900, 'a') + "\n";
  const std::string second = "/second/" + std::string(2900, 'b') + "\n";
  std::atomic<bool> cancel{false};
  {
    CancellableWriter writer(fds[1], cancel);
    ASSERT_TRUE(writer.write(first + second).ok());
    cancel = true;
    writer.close();
  }
  ::close(fds[1]);
  std::string got;
  char chunk[65536];
  for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) got.append(chunk, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ASSERT_EQ(got.size(), filled - sizeof slot + first.size());
  EXPECT_EQ(got.substr(got.size() - first.size()), first);
}

// After a cancel, an output with some room and a reader that takes nothing more: what follows the
// bytes before is the lines given, from the first, up to a line feed; a line that might go out
// in part is not begun. On a terminal, which tells nothing of its room, none is.
TEST(CancellableWriter, ACancelledCloseBeginsNoLineItCannotFinish) {
  using test_support::OutputEnds;
  std::signal(SIGPIPE, SIG_IGN);
  auto line = [](int i, std::size_t length) {
    return "/" + std::to_string(i) + "/" + std::string(length, static_cast<char>('a' + i)) + "\n";
  };
  struct Case {
    OutputEnds::Kind kind;
    int send_buffer;
    std::size_t freed;  // what the reader takes after the output was filled
    std::vector<std::size_t> lines;
    std::size_t lines_out;
    const char* why;
  } cases[] = {
      {OutputEnds::Kind::Socket, 0, 150'000, {90, 3000, 90, 3000}, 4, "a socket with room for all"},
      {OutputEnds::Kind::Socket, 4096, 100'000, {90, 6000, 90}, 1,
       "a socket whose send buffer cannot hold the long line: not begun"},
      {OutputEnds::Kind::Terminal, 0, 3000, {90, 3000, 1500, 3000}, 0, "a terminal with some room"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    OutputEnds ends(c.kind, c.send_buffer);
    ASSERT_TRUE(ends.ok());
    const std::size_t filled = ends.fill();
    ASSERT_GT(filled, 0u);
    std::string got = ends.take(std::min(c.freed, filled));
    std::string given, expected;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      given += line(static_cast<int>(i), c.lines[i]);
      if (i < c.lines_out) expected = given;
    }
    ASSERT_LT(given.size(), CLI_WRITE_BUFFER_BYTES);  // all still buffered at the cancel
    std::atomic<bool> cancel{false};
    {
      CancellableWriter writer(ends.writer, cancel);
      ASSERT_TRUE(writer.write(given).ok());
      cancel = true;
      writer.close();
    }
    ends.close_writer();
    got += ends.read_to_end();
    ASSERT_GE(got.size(), filled);
    EXPECT_EQ(got.substr(filled), expected);
  }
}

ResultRow row(std::string name, std::string location, std::optional<std::uint64_t> size) {
  return ResultRow(name, location, location + "/" + name, false, size);
}

TEST(TerminalText, ControlCharactersBecomeVisibleEscapes) {
  struct Case {
    std::string text;
    std::string shown;
    const char* why;
  } cases[] = {
      {"/plain/caf\xc3\xa9 \xe2\x82\xac.txt", "/plain/caf\xc3\xa9 \xe2\x82\xac.txt",
       "printable text, UTF-8 included, stays"},
      {"esc\x1b[31mred\x1b]0;TITLE\x07.txt", "esc\\x1b[31mred\\x1b]0;TITLE\\x07.txt",
       "colour and title sequences are shown, not obeyed"},
      {"a\tb\nc\rd", "a\\x09b\\x0ac\\x0dd", "tab, line feed and carriage return"},
      {std::string("nul\0x", 5), "nul\\x00x", "a zero byte"},
      {"del\x7f", "del\\x7f", "DEL"},
      {"csi\xc2\x9b" "31m \xc2\x80 \xc2\x9f", "csi\\u009b31m \\u0080 \\u009f", "C1 controls"},
      {"nbsp\xc2\xa0 \xc2", "nbsp\xc2\xa0 \xc2", "the next character after C1, and a cut end"},
      {"back\\slash", "back\\\\slash", "a backslash is doubled, as ls -b shows it"},
      {"look\\x1b", "look\\\\x1b", "the four characters \\x1b differ from an escaped ESC"},
      {"real\x1b", "real\\x1b", "an ESC is shown with one backslash"},
  };
  for (const Case& c : cases) EXPECT_EQ(show_control_characters(c.text), c.shown) << c.why;
}

TEST(SortedOutput, EqualRowsKeepSearchOrderInBothDirections) {
  // Rows 0, 2 and 4 are equal under compare_rows; they must stay in the order found.
  const std::vector<ResultRow> rows = {row("same.txt", "/d", 1), row("b.txt", "/d", 9),
                                       row("same.txt", "/d", 1), row("a.txt", "/d", 5),
                                       row("same.txt", "/d", 1)};
  using Order = std::vector<std::size_t>;
  EXPECT_EQ(sorted_row_order(rows, true, SortColumn::Name), (Order{3, 1, 0, 2, 4}));
  EXPECT_EQ(sorted_row_order(rows, false, SortColumn::Name), (Order{0, 2, 4, 1, 3}));
  EXPECT_EQ(sorted_row_order(rows, false, SortColumn::Size), (Order{1, 3, 0, 2, 4}));
  EXPECT_EQ(sorted_row_order({}, true, SortColumn::Name), Order{});
}

TEST(SortedOutput, SortStopsOnceCancelled) {
  std::vector<ResultRow> rows;
  for (int i = 0; i < 10'000; ++i) rows.push_back(row("f" + std::to_string(i % 97), "/d", 1));
  const std::atomic<bool> cancelled{true};
  EXPECT_TRUE(sorted_row_order(rows, true, SortColumn::Name, cancelled).empty());
  const std::atomic<bool> running{false};
  EXPECT_EQ(sorted_row_order(rows, true, SortColumn::Name, running).size(), rows.size());
}

}  // namespace
}  // namespace quarvex
