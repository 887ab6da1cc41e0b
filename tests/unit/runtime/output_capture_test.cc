/*
 * Sends bytes through real pipes and checks what becomes of them: `read_output_lines` cuts the
 * stream into lines or bounded pieces, and the stdout and stderr readers pass these on to the
 * startup buffer and the log, stdout also to the listening channel. The cutting, the buffer and
 * the log are tested alone first, then together in reader threads. A reader returns at the end of
 * the stream or at invalid UTF-8, so unless a test sends invalid bytes, the write end must be
 * closed before the reader is joined.
 */
#include "runtime/output_capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/processes.h"
#include "support/temp_dir.h"

namespace tolvo::runtime {
namespace {

using namespace std::chrono_literals;
namespace support = tolvo::testing;

// Owning both ends separately lets a test move the write end away. The stream ends only when no
// copy of that end is open.
struct Pipe {
  platform::OwnedHandle read_end;
  platform::OwnedHandle write_end;
};

Pipe make_pipe() {
  int fds[2];
  // `EXPECT` and not `ASSERT`, because the latter returns without a value and does not compile in
  // a function that returns one.
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  return Pipe{platform::OwnedHandle(fds[0]), platform::OwnedHandle(fds[1])};
}

// Writes the chunks with a pause between them, so that they tend to arrive
// in separate reads, then closes the pipe.
std::thread write_chunks(platform::OwnedHandle write_end, std::vector<std::string> chunks,
                         std::chrono::milliseconds pause = 5ms) {
  // The closure owns the descriptor, so the pipe closes when the thread is done with it; that is
  // the end of stream the reader waits for.
  return std::thread([fd = std::move(write_end), chunks = std::move(chunks), pause] {
    for (const std::string& chunk : chunks) {
      // A blocking write takes the whole chunk, waiting for the reader whenever the pipe is full.
      // This is why writing needs a thread of its own.
      EXPECT_EQ(::write(fd.get(), chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
      std::this_thread::sleep_for(pause);
    }
  });
}

// Reads on the calling thread while the writer runs. The read end stays open until the return, so
// a reader that stops early at invalid UTF-8 causes no SIGPIPE in the writer. What is still
// unwritten then must fit in the pipe, or `join` would wait forever.
std::vector<std::string> lines_of(std::vector<std::string> chunks) {
  Pipe pipe = make_pipe();
  std::thread writer = write_chunks(std::move(pipe.write_end), std::move(chunks));
  std::vector<std::string> lines;
  read_output_lines(pipe.read_end.get(), [&](OutputLine line) { lines.emplace_back(line.text); });
  writer.join();
  return lines;
}

// What the reader hands on for a line longer than the limit: its pieces, each
// marked as a piece, or the whole line.
struct Handed {
  std::string text;
  // False for all pieces of a cut line, the last one included.
  bool whole;
  friend bool operator==(const Handed&, const Handed&) = default;
  // Prints the size and the last bytes, as texts of the limit's length would swamp a failure
  // message. The minimum keeps the subtraction from wrapping for texts shorter than 4 bytes.
  friend std::ostream& operator<<(std::ostream& out, const Handed& h) {
    return out << (h.whole ? "line of " : "piece of ") << h.text.size() << " bytes ending "
               << ::testing::PrintToString(
                      h.text.substr(h.text.size() - std::min<std::size_t>(h.text.size(), 4)));
  }
};

// Same arrangement as `lines_of`, but keeps the `whole` mark too.
std::vector<Handed> handed_of(std::vector<std::string> chunks) {
  Pipe pipe = make_pipe();
  std::thread writer = write_chunks(std::move(pipe.write_end), std::move(chunks));
  std::vector<Handed> handed;
  read_output_lines(pipe.read_end.get(), [&](OutputLine line) {
    handed.push_back({std::string(line.text), line.whole});
  });
  writer.join();
  return handed;
}

// Each chunk is one write. The name becomes part of the test's name, so it must be unique and made
// of letters, digits or underscores.
struct LineRuleCase {
  std::string name;
  std::vector<std::string> chunks;
  std::vector<std::string> lines;
};

class LineRule : public ::testing::TestWithParam<LineRuleCase> {};

TEST_P(LineRule, CutsTheStreamIntoLines) {
  EXPECT_EQ(lines_of(GetParam().chunks), GetParam().lines);
}

// A line feed ends a line and takes one carriage return before it along: `a\r\r\n` gives `a\r`. At
// the end of the stream a non-empty rest still counts as a line, and its carriage return stays
// since no line feed followed. Validity is judged on the line and not on the read, so a character
// split over two reads is fine. An invalid line is dropped and ends the reading, so the valid
// `later` after it does not arrive.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineRule,
    ::testing::Values(
        LineRuleCase{"CrLfAndFinalLineWithoutLineFeed", {"hello\r\nworld"}, {"hello", "world"}},
        LineRuleCase{"LineFeeds", {"a\nb\n"}, {"a", "b"}},
        LineRuleCase{"CrLfSplitAcrossReads", {"hello\r", "\nworld\n"}, {"hello", "world"}},
        LineRuleCase{"LoneCrInsideKept", {"a\rb\n"}, {"a\rb"}},
        LineRuleCase{"OnlyOneCrRemoved", {"a\r\r\n"}, {"a\r"}},
        LineRuleCase{"CrAtTheEndOfTheStreamKept", {"a\r"}, {"a\r"}},
        LineRuleCase{"EmptyLines", {"\n\n"}, {"", ""}}, LineRuleCase{"NothingAtAll", {}, {}},
        LineRuleCase{"MultiByteCharacterSplitAcrossReads", {"caf\xC3", "\xA9\n"}, {"caf\xC3\xA9"}},
        LineRuleCase{"LongerThanTheReadBuffer",
                     {std::string(3 * OUTPUT_READ_BUFFER_SIZE + 5, 'x') + "\nend"},
                     {std::string(3 * OUTPUT_READ_BUFFER_SIZE + 5, 'x'), "end"}},
        LineRuleCase{"InvalidUtf8EndsTheReader", {"ok\nbad\xFF\nlater\n"}, {"ok"}},
        LineRuleCase{"InvalidFinalLineDropped", {"ok\n\xC3"}, {"ok"}}),
    [](const ::testing::TestParamInfo<LineRuleCase>& info) { return info.param.name; });

struct CutCase {
  std::string name;
  std::vector<std::string> chunks;
  std::vector<Handed> handed;
  // Without this, a failure would print the parameter with all its long texts.
  friend void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }
};

class LongLine : public ::testing::TestWithParam<CutCase> {};

TEST_P(LongLine, IsHandedOnInPiecesOfAtMostTheLimit) {
  EXPECT_EQ(handed_of(GetParam().chunks), GetParam().handed);
}

// Short name for the limit, in bytes, used by the tables and tests below.
const std::size_t L = OUTPUT_LINE_LIMIT;
std::string xs(std::size_t n) { return std::string(n, 'x'); }

// The limit counts the bytes before the line ending. With the limit plus `\r\n` the line is still
// whole, so the reader has to hold back the carriage return until the next byte shows whether it
// belongs to the ending. Followed by another character or by the end of the stream, it is content
// and counts. In the last case the first piece has already been handed on when the invalid byte is
// met, so a line can arrive in part.
INSTANTIATE_TEST_SUITE_P(
    Cases, LongLine,
    ::testing::Values(
        CutCase{"ExactlyTheLimitIsOneLine", {xs(L) + "\nend\n"}, {{xs(L), true}, {"end", true}}},
        CutCase{"OneByteMoreIsTwoPieces", {xs(L + 1) + "\n"}, {{xs(L), false}, {"x", false}}},
        CutCase{"ManyPiecesThenTheNextLine",
                {xs(3 * L + 5) + "\nend"},
                {{xs(L), false}, {xs(L), false}, {xs(L), false}, {xs(5), false}, {"end", true}}},
        // A character that straddles the limit starts the next piece.
        CutCase{"CutBeforeACharacter",
                {xs(L - 1) + "\u20ACz\n"},
                {{xs(L - 1), false}, {"\u20ACz", false}}},
        // A carriage return the limit leaves last may still end the line.
        CutCase{"CrLfJustPastTheLimitEndsTheLine", {xs(L) + "\r", "\n"}, {{xs(L), true}}},
        CutCase{"CarriageReturnAtTheCutStays",
                {xs(L - 1) + "\r", "y\n"},
                {{xs(L - 1) + "\r", false}, {"y", false}}},
        CutCase{"CarriageReturnAtTheEndOfTheStreamCounts",
                {xs(L) + "\r"},
                {{xs(L), false}, {"\r", false}}},
        CutCase{"AnInvalidPieceEndsTheReader",
                {xs(L) + "\xFF" + xs(L) + "\nlater\n"},
                {{xs(L), false}}}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return info.param.name; });

struct AppendCase {
  std::string name;
  std::size_t filled;  // bytes already in the buffer
  std::string line;
  // What must stand behind the bytes that were there before.
  std::string added;
};

class StartupOutput : public ::testing::TestWithParam<AppendCase> {};

TEST_P(StartupOutput, KeepsTheFirstBytesOnCharacterBoundaries) {
  const AppendCase& c = GetParam();
  RuntimeOutputBuffer buffer;
  // Filled directly and without the lock, as no other thread knows this buffer.
  buffer.text.assign(c.filled, '.');
  append_startup_output(buffer, c.line);
  EXPECT_EQ(buffer.text.substr(c.filled), c.added);
  EXPECT_LE(buffer.text.size(), STARTUP_OUTPUT_LIMIT);
}

// The buffer holds 16384 bytes. From 16380, four of the ten digits fit and no line feed. From
// 16382, `a` fits and the two-byte character does not, so the line feed takes the last byte. From
// 16383, nothing of the character fits, and then no line feed is added either, just as for an
// empty line.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupOutput,
    ::testing::Values(AppendCase{"LineAndLineFeed", 0, "hello", "hello\n"},
                      AppendCase{"EmptyLineAddsNothing", 0, "", ""},
                      AppendCase{"CutShortWithoutLineFeed", 16380, "0123456789", "0123"},
                      AppendCase{"ExactFitWithoutLineFeed", 16379, "01234", "01234"},
                      AppendCase{"TwoByteCharacterDoesNotFit", 16383, "\xC3\xA9tat", ""},
                      AppendCase{"CutBeforeACharacter", 16382, "a\xC3\xA9", "a\n"},
                      AppendCase{"FullBufferUnchanged", 16384, "more", ""}),
    [](const ::testing::TestParamInfo<AppendCase>& info) { return info.param.name; });

// The first call fills the last four bytes; the later ones must leave the text alone, the empty
// line too.
TEST(StartupOutput, NeverChangesOnceFull) {
  RuntimeOutputBuffer buffer;
  buffer.text.assign(16380, '.');
  append_startup_output(buffer, "0123456789");
  append_startup_output(buffer, "x");
  append_startup_output(buffer, "");
  EXPECT_EQ(buffer.text, std::string(16380, '.') + "0123");
}

// Splits the log at its line feeds; an empty file gives no entries.
std::vector<std::string> log_entries_of(const std::filesystem::path& path) {
  std::vector<std::string> entries;
  const std::string text = support::read_file(path);
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      // Marks an unfinished last entry, so that it cannot equal an expected one.
      entries.push_back(text.substr(start) + "<no line feed>");
      break;
    }
    entries.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

TEST(RuntimeLog, AppendsEntriesToWhatTheFileHeldAndCreatesMissingFolders) {
  support::TempDir dir;
  const auto existing = dir / "existing.log";
  support::write_file(existing, "earlier\n");
  auto log = open_runtime_log(existing);
  ASSERT_TRUE(log) << log.error();
  write_runtime_log_line(**log, "stdout", "hello");
  // An empty line gets its entry in the log, with the space after the tag, although the startup
  // buffer skips it.
  write_runtime_log_line(**log, "stderr", "");
  write_runtime_log_line(**log, "stdout", "tab\there \xC3\xA9");
  // Read while the log is still open, so the entries must have reached the file without waiting
  // for a close.
  EXPECT_EQ(support::read_file(existing),
            "earlier\n[stdout] hello\n[stderr] \n[stdout] tab\there \xC3\xA9\n");

  const auto nested = dir.path() / "a" / "b" / "desktop-runtime.log";
  auto created = open_runtime_log(nested);
  ASSERT_TRUE(created) << created.error();
  write_runtime_log_line(**created, "stderr", "first");
  EXPECT_EQ(support::read_file(nested), "[stderr] first\n");
}

TEST(RuntimeLog, OpeningFailuresSayWhichStepFailed) {
  support::TempDir dir;
  // A regular file stands where a folder is needed, so creating the folders fails. The test leaves
  // the system's own wording open and looks for the error number's form.
  support::write_file(dir / "file", "");
  auto under_file = open_runtime_log(dir.path() / "file" / "logs" / "desktop-runtime.log");
  ASSERT_FALSE(under_file);
  EXPECT_TRUE(under_file.error().starts_with("Failed to create desktop log directory: "))
      << under_file.error();
  EXPECT_NE(under_file.error().find(" (os error "), std::string::npos) << under_file.error();

  // The parent folder exists, so the first step succeeds and opening the folder as a file fails.
  std::filesystem::create_directory(dir / "folder.log");
  auto folder = open_runtime_log(dir / "folder.log");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Failed to open desktop runtime log: Is a directory (os error 21)");
}

TEST(RuntimeLog, LogHandleIsNotInheritedByChildren) {
  support::TempDir dir;
  auto log = open_runtime_log(dir / "runtime.log");
  ASSERT_TRUE(log) << log.error();
  const int flags = fcntl((*log)->file.get(), F_GETFD);
  // Without this flag a started child would keep the log open for as long as it runs.
  EXPECT_NE(flags & FD_CLOEXEC, 0);
  // In append mode each write goes to the current end of the file, which keeps the earlier
  // contents.
  EXPECT_NE(fcntl((*log)->file.get(), F_GETFL) & O_APPEND, 0);
}

// A reader thread over a pipe, with what it fills.
struct ReaderRun {
  // The order of the members matters: the folder is destroyed last, after the log in it is closed.
  // The thread must be joined before the run is destroyed, or the program terminates.
  support::TempDir dir;
  std::shared_ptr<RuntimeOutputBuffer> output = std::make_shared<RuntimeOutputBuffer>();
  std::shared_ptr<RuntimeLogWriter> log;
  platform::OwnedHandle write_end;
  std::thread reader;

  ReaderRun() {
    auto opened = open_runtime_log(dir / "runtime.log");
    EXPECT_TRUE(opened);
    log = std::move(*opened);
  }
  std::string log_text() const { return support::read_file(dir / "runtime.log"); }
  // The reader may be appending at the same time, so the text is copied under the lock.
  std::string output_text() const {
    std::lock_guard guard(output->lock);
    return output->text;
  }
  void write(std::string_view bytes) const {
    // A failure here returns from `write` and not from the test, which then goes on to its own
    // checks.
    ASSERT_EQ(::write(write_end.get(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
};

std::unique_ptr<ReaderRun> start_stdout_reader(ListeningSender sender) {
  auto run = std::make_unique<ReaderRun>();
  Pipe pipe = make_pipe();
  run->write_end = std::move(pipe.write_end);
  // The thread gets its own shares of buffer and log, and sole ownership of the read end. The
  // pipe's read side therefore closes when the reader ends, which the invalid UTF-8 test relies
  // on.
  run->reader = std::thread(read_runtime_stdout, std::move(sender), run->output, run->log,
                            std::move(pipe.read_end));
  return run;
}

TEST(OutputReaders, StdoutLinesReachBufferLogAndChannelInOrder) {
  auto [sender, receiver] = make_listening_channel();
  auto run = start_stdout_reader(std::move(sender));
  run->write("hello\r\nworld\n");
  run->write("tolvo serve listening on http://127.0.0.1:4001/\n");
  run->write("tolvo serve listening on http://127.0.0.1:4002/\n");
  run->write("tolvo serve listening on http://localhost:4003/\n");
  // Ends the stream; without it the join below would not return.
  run->write_end.reset();
  run->reader.join();

  EXPECT_EQ(run->output_text(),
            "hello\nworld\ntolvo serve listening on http://127.0.0.1:4001/\n"
            "tolvo serve listening on http://127.0.0.1:4002/\n"
            "tolvo serve listening on http://localhost:4003/\n");
  EXPECT_EQ(run->log_text(),
            "[stdout] hello\n[stdout] world\n"
            "[stdout] tolvo serve listening on http://127.0.0.1:4001/\n"
            "[stdout] tolvo serve listening on http://127.0.0.1:4002/\n"
            "[stdout] tolvo serve listening on http://localhost:4003/\n");
  // The reader has already ended, so the URLs must have been waiting in the channel. Both accepted
  // ones are there in order, and the `localhost` line is missing though it was logged.
  auto first = receiver.receive_for(1s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->href(), "http://127.0.0.1:4001/");
  auto second = receiver.receive_for(1s);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->href(), "http://127.0.0.1:4002/");
  // The reader has ended, so the channel is closed once drained.
  auto after = receiver.receive_for(1s);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), ReceiveFailure::closed);
}

TEST(OutputReaders, InvalidUtf8OnStdoutEndsTheReaderClosesThePipeAndTheChannel) {
  // A write to a pipe without a reader then fails with EPIPE instead of ending the test program.
  // The setting stays in force for the rest of the process.
  signal(SIGPIPE, SIG_IGN);
  auto [sender, receiver] = make_listening_channel();
  auto run = start_stdout_reader(std::move(sender));
  run->write("first\n");
  run->write("bad \xFF\xFE\n");
  // The write end is still open here, so the invalid line alone must make the reader return.
  run->reader.join();
  // Nothing reads the stream any more.
  EXPECT_EQ(::write(run->write_end.get(), "x\n", 2), -1);
  EXPECT_EQ(errno, EPIPE);
  // The bad line reaches neither buffer nor log, so validity is settled before anything is passed
  // on.
  EXPECT_EQ(run->output_text(), "first\n");
  EXPECT_EQ(run->log_text(), "[stdout] first\n");
  auto url = receiver.receive_for(1s);
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error(), ReceiveFailure::closed);
}

TEST(OutputReaders, StdoutGoesOnWhenNobodyReceivesAnyMore) {
  auto [sender, receiver] = make_listening_channel();
  auto run = start_stdout_reader(std::move(sender));
  { ListeningReceiver gone = std::move(receiver); }
  // The URL can no longer be delivered; `later` in the log shows that the failed send does not
  // stop the reader.
  run->write("tolvo serve listening on http://127.0.0.1:4001/\nlater\n");
  run->write_end.reset();
  run->reader.join();
  EXPECT_EQ(run->log_text(),
            "[stdout] tolvo serve listening on http://127.0.0.1:4001/\n[stdout] later\n");
}

TEST(OutputReaders, PiecesOfALongLineAreLoggedButNeverTakenForTheListeningLine) {
  auto [sender, receiver] = make_listening_channel();
  auto run = start_stdout_reader(std::move(sender));
  const std::string prefix = "tolvo serve listening on ";
  // The first piece would give a shorter URL than the line does; the second
  // piece begins with the prefix, but in the middle of a line.
  const std::string first = prefix + "http://127.0.0.1:4001/" + std::string(L, 'a');
  // Cut at the limit, its second piece is exactly a valid listening line of 47 bytes. Only the
  // mark for a whole line tells the two apart.
  const std::string second = std::string(L, 'b') + prefix + "http://127.0.0.1:4002/";
  run->write(first + "\n" + second + "\n" + prefix + "http://127.0.0.1:4003/\n");
  run->write_end.reset();
  run->reader.join();

  auto url = receiver.receive_for(1s);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "http://127.0.0.1:4003/");
  // Each piece becomes a log entry with its own tag, so a long line spans several entries.
  const std::vector<std::string> expected = {
      "[stdout] " + first.substr(0, L), "[stdout] " + first.substr(L),
      "[stdout] " + second.substr(0, L), "[stdout] " + second.substr(L),
      "[stdout] " + prefix + "http://127.0.0.1:4003/"};
  EXPECT_EQ(log_entries_of(run->dir / "runtime.log"), expected);
}

// A progress bar that never ends its line: the reader's memory stays within a
// bound far below the flood, and every byte reaches the log in entries of at
// most the limit.
TEST(OutputReaders, AFloodWithoutALineFeedIsLoggedWholeInBoundedMemory) {
  // One frame is 32 bytes with carriage returns and characters of two and three bytes, so cuts
  // have to respect both.
  const std::string frame = "\r\xE2\x96\x88 downloading layer \xC3\xA9t\xC3\xA9 42%";
  std::string block;
  while (block.size() < 65000) block += frame;
  // A block comes to 2032 frames or 65024 bytes, which makes 4837 blocks, just under 300 MiB.
  const std::size_t blocks = (300u << 20) / block.size();
  signal(SIGPIPE, SIG_IGN);  // a reader that ended early fails the writes below
  ReaderRun run;
  Pipe pipe = make_pipe();
  auto [sender, receiver] = make_listening_channel();
  // Sets the recorded peak back, since earlier tests may have used more memory than this one. The
  // baseline is read before the threads start.
  ASSERT_TRUE(support::reset_peak_memory(getpid()));
  const long before_kb = support::status_kb(getpid(), "VmRSS");
  std::thread reader(read_runtime_stdout, std::move(sender), run.output, run.log,
                     std::move(pipe.read_end));
  std::thread writer([fd = std::move(pipe.write_end), &block, blocks] {
    for (std::size_t i = 0; i < blocks; ++i) {
      // A failure leaves the lambda, which closes the pipe, so the reader still ends and both
      // joins return.
      ASSERT_EQ(::write(fd.get(), block.data(), block.size()), static_cast<ssize_t>(block.size()));
    }
  });
  writer.join();
  reader.join();
  // Read before the log is loaded below, because the peak covers the whole process, the test's own
  // buffers included.
  const long grown_kb = support::status_kb(getpid(), "VmHWM") - before_kb;
  EXPECT_LT(grown_kb, 32 * 1024) << "the reader's peak grew by " << grown_kb << " kB";

  // Read back in chunks: the entries' texts, joined, are the stream.
  const std::string twice = block + block;
  std::size_t streamed = 0;
  std::size_t entries = 0;
  // Holds the start of an entry whose end comes with a later read.
  std::string pending;
  std::vector<char> buffer(1 << 20);
  platform::OwnedHandle log_file(::open((run.dir / "runtime.log").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(log_file);
  for (ssize_t n; (n = ::read(log_file.get(), buffer.data(), buffer.size())) > 0;) {
    pending.append(buffer.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string_view entry = std::string_view(pending).substr(start, end - start);
      ++entries;
      ASSERT_TRUE(entry.starts_with("[stdout] ")) << "entry " << entries;
      // The length of `[stdout] `.
      entry.remove_prefix(9);
      ASSERT_LE(entry.size(), L) << "entry " << entries;
      // Compared inside `ASSERT_TRUE`, so a mismatch reports its position and not two long texts.
      ASSERT_TRUE(entry == std::string_view(twice).substr(streamed % block.size(), entry.size()))
          << "entry " << entries << " at byte " << streamed;
      streamed += entry.size();
    }
    // Drops the finished entries once per read and keeps the unfinished rest.
    pending.erase(0, start);
  }
  EXPECT_TRUE(pending.empty()) << "the log ends inside an entry";
  // The stream has no line feed, so its carriage returns are content too and the byte counts must
  // agree exactly. A failed read of the log would also show up here.
  EXPECT_EQ(streamed, blocks * block.size());
  EXPECT_GE(entries, streamed / L);
}

// This reader takes no sender, so it has no way to report a URL. The empty line is in the log but
// not in the buffer, and the invalid third line ends the reader with the write end still open.
TEST(OutputReaders, StderrIsLoggedAndBufferedButNeverParsed) {
  ReaderRun run;
  Pipe pipe = make_pipe();
  run.write_end = std::move(pipe.write_end);
  run.reader = std::thread(read_runtime_stderr, run.output, run.log, std::move(pipe.read_end));
  run.write("tolvo serve listening on http://127.0.0.1:4001/\n\nwarning\xFF\nnot logged\n");
  run.reader.join();
  EXPECT_EQ(run.output_text(), "tolvo serve listening on http://127.0.0.1:4001/\n");
  EXPECT_EQ(run.log_text(),
            "[stderr] tolvo serve listening on http://127.0.0.1:4001/\n[stderr] \n");
}

TEST(OutputReaders, ReadersOfBothStreamsNeverInterleaveEntries) {
  ReaderRun run;
  Pipe out = make_pipe();
  Pipe err = make_pipe();
  auto [sender, receiver] = make_listening_channel();
  std::thread out_reader(read_runtime_stdout, std::move(sender), run.output, run.log,
                         std::move(out.read_end));
  std::thread err_reader(read_runtime_stderr, run.output, run.log, std::move(err.read_end));
  const std::string line(300, 'o');
  // No pause, so that both readers compete for the shared log and buffer.
  std::thread out_writer =
      write_chunks(std::move(out.write_end), std::vector<std::string>(200, line + "\n"), 0ms);
  std::thread err_writer = write_chunks(
      std::move(err.write_end), std::vector<std::string>(200, std::string(300, 'e') + "\n"), 0ms);
  out_writer.join();
  err_writer.join();
  out_reader.join();
  err_reader.join();

  std::size_t out_entries = 0;
  std::size_t err_entries = 0;
  for (const std::string& entry : log_entries_of(run.dir / "runtime.log")) {
    if (entry == "[stdout] " + line) {
      ++out_entries;
    } else if (entry == "[stderr] " + std::string(300, 'e')) {
      ++err_entries;
    } else {
      // A mixture of two entries matches neither text and ends up here; the counts below catch
      // lost ones.
      ADD_FAILURE() << "torn entry: " << entry.substr(0, 40);
    }
  }
  EXPECT_EQ(out_entries, 200u);
  EXPECT_EQ(err_entries, 200u);
  // Each line takes 301 bytes with its line feed, whichever stream it comes from. So 54 lines make
  // 16254 bytes, and the next is cut after 130, which fills the buffer exactly in any order of
  // arrival.
  EXPECT_EQ(run.output_text().size(), STARTUP_OUTPUT_LIMIT);
}

}  // namespace
}  // namespace tolvo::runtime
