#include "platform/console_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/output_ends.h"
#include "support/temp_folder.h"

namespace quarvex {
namespace {

using test_support::OutputEnds;

TEST(OutputKind, EachHandleIsTheKindItsRoomIsReadFor) {
  const test_support::TempFolder folder;
  const std::string file = folder.file("out");
  const std::string fifo = folder.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    int fd;
    OutputKind kind;
    const char* why;
  };
  OutputEnds pipe(OutputEnds::Kind::Pipe), socket(OutputEnds::Kind::Socket), terminal(OutputEnds::Kind::Terminal);
  int waiting_not[2], datagram[2];
  ASSERT_EQ(::pipe2(waiting_not, O_NONBLOCK | O_CLOEXEC), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, datagram), 0);
  const int fifo_fd = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  const int file_fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const std::vector<Case> cases = {
      {pipe.writer, OutputKind::Pipe, "a pipe"},
      {fifo_fd, OutputKind::Pipe, "a FIFO"},
      {waiting_not[1], OutputKind::Other, "a pipe opened non-blocking fails instead of waiting"},
      {socket.writer, OutputKind::UnixStreamSocket, "a Unix stream socket"},
      {datagram[1], OutputKind::Other, "a datagram socket"},
      {terminal.writer, OutputKind::Terminal, "a terminal"},
      {file_fd, OutputKind::File, "a regular file"},
      {null_fd, OutputKind::Other, "a device that is no terminal"},
  };
  for (const Case& c : cases) EXPECT_EQ(output_kind(c.fd), c.kind) << c.why;
  for (int fd : {waiting_not[0], waiting_not[1], datagram[0], datagram[1], fifo_fd, file_fd, null_fd}) ::close(fd);
}

// Behind a reader that takes nothing, writes of many sizes until the room takes none of them:
// whatever the room said it takes goes in whole with writes that never wait, and the reader then
// finds every byte in order. Lines longer than one whole write are among them.
TEST(OutputRoom, WhatTheRoomTakesGoesInWholeWithoutWaiting) {
  std::signal(SIGPIPE, SIG_IGN);
  struct Case {
    OutputEnds::Kind kind;
    int send_buffer;
    const char* why;
  } cases[] = {
      {OutputEnds::Kind::Pipe, 0, "a pipe"},
      {OutputEnds::Kind::Socket, 0, "a socket with the system's send buffer"},
      {OutputEnds::Kind::Socket, 4096, "a socket whose send buffer is smaller than many lines"},
  };
  const std::vector<std::size_t> sizes = {90, 3000, 4096, 5000, 12000, 40000, 70000};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    OutputEnds ends(c.kind, c.send_buffer);
    ASSERT_TRUE(ends.ok());
    OutputRoom room(ends.writer);
    EXPECT_GT(room.whole_write_bytes(), 0u);
    std::string expected;
    std::size_t taken = 0;
    for (std::size_t round = 0, refused = 0; refused < sizes.size() && round < 100'000; ++round) {
      const std::size_t n = sizes[round % sizes.size()];
      if (room.room_for(n) != Room::Takes) {
        ++refused;
        continue;
      }
      refused = 0;
      const std::string bytes(n, static_cast<char>('a' + round % 26));
      // Far longer than a write that does not wait needs: what went in part would stay so.
      ASSERT_EQ(room.write_within(bytes, std::chrono::seconds(2)), n) << n << " bytes, round " << round;
      expected += bytes;
      ++taken;
    }
    EXPECT_GE(taken, 3u);
    ends.close_writer();
    EXPECT_EQ(ends.read_to_end(), expected);
  }
}

// A write of at most one whole write goes in whole or not at all, whatever the reader leaves.
TEST(OutputRoom, AWholeWriteIsNeverCut) {
  for (const int send_buffer : {0, 4096}) {
    SCOPED_TRACE(send_buffer);
    OutputEnds ends(OutputEnds::Kind::Socket, send_buffer);
    ASSERT_TRUE(ends.ok());
    const OutputRoom room(ends.writer);
    const std::size_t whole = room.whole_write_bytes();
    ASSERT_GT(whole, 1000u);
    for (const std::size_t n : {whole, whole - 777, std::size_t{1000}}) {
      const std::string bytes(n, 'w');
      for (int i = 0; i < 1000; ++i) {
        const ssize_t sent = ends.write_without_waiting(bytes);
        if (sent < 0) break;
        ASSERT_EQ(static_cast<std::size_t>(sent), n);
      }
      ends.take(n / 2 + 100);
    }
  }
}

// A terminal cuts a write wherever its room ends and tells nothing of that room: a write that
// must not outlast its time limit still ends when the terminal takes nothing.
TEST(OutputRoom, AWriteIntoAFullTerminalEndsWithinItsLimit) {
  OutputEnds ends(OutputEnds::Kind::Terminal);
  ASSERT_TRUE(ends.ok());
  ASSERT_GT(ends.fill(), 0u);
  OutputRoom room(ends.writer);
  EXPECT_EQ(room.whole_write_bytes(), 0u);
  EXPECT_NE(room.room_for(10), Room::Takes);
  const std::string bytes(64 * 1024, 'z');
  EXPECT_LT(room.write_within(bytes, std::chrono::milliseconds(200)), bytes.size());
}

}  // namespace
}  // namespace quarvex
