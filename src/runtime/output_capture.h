#pragma once

// The runtime's two output streams, cut into lines. Every line goes to the
// run's startup-output buffer and to the runtime log; standard-output lines
// are also tried as the listening line.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/owned_handle.h"
#include "runtime/listening_channel.h"

namespace tolvo::runtime {

inline constexpr std::size_t STARTUP_OUTPUT_LIMIT = 16384;
inline constexpr std::size_t OUTPUT_READ_BUFFER_SIZE = 8192;
// The longest piece of a line a reader holds. A longer line (a progress bar
// that only ever returns its carriage, a child's binary output) is handed on
// in pieces of at most this many bytes, each cut on a character boundary, so
// that a reader's memory stays bounded and the log stays one entry a line.
inline constexpr std::size_t OUTPUT_LINE_LIMIT = 65536;

inline constexpr std::string_view STDOUT_STREAM_NAME = "stdout";
inline constexpr std::string_view STDERR_STREAM_NAME = "stderr";

// The first STARTUP_OUTPUT_LIMIT bytes of a run's output, always valid UTF-8:
// each line followed by a line feed, except a last line cut short at the limit.
struct RuntimeOutputBuffer {
  std::mutex lock;
  std::string text;
  // Readers still reading; each lowers it when its stream has ended.
  int open_streams = 0;
  std::condition_variable stream_ended;
};

// The runtime log, opened for appending. An entry is written whole under the
// lock, so the entries of one run never interleave.
struct RuntimeLogWriter {
  std::mutex lock;
  platform::OwnedHandle file;
};

// Creates the log's folder with its ancestors and opens the log for
// appending; the message says which of the two failed.
std::expected<std::shared_ptr<RuntimeLogWriter>, std::string> open_runtime_log(
    const std::filesystem::path& log_path);

// Adds a line while there is room, cut on a character boundary; a line that
// fits whole is followed by a line feed unless it exactly fills the buffer.
// Empty lines add nothing.
void append_startup_output(RuntimeOutputBuffer& buffer, std::string_view line);

// Returns once no reader is running any more, or after `limit`. When the
// runtime has ended, its last lines are then in the buffer.
void wait_for_output_end(RuntimeOutputBuffer& buffer, std::chrono::steady_clock::duration limit);

// Writes "[<stream>] <line>\n" straight to the file; a failed write is ignored.
void write_runtime_log_line(RuntimeLogWriter& writer, std::string_view stream,
                            std::string_view line);

// A line as a reader hands it on, or one piece of a line longer than
// OUTPUT_LINE_LIMIT.
struct OutputLine {
  std::string_view text;
  bool whole = true;  // false for every piece of a cut line, its last one included
};

// Reads the pipe through an OUTPUT_READ_BUFFER_SIZE buffer and hands on each
// line without its line feed and the one carriage return before it; a final
// line without a line feed counts too. Returns at the end of the stream, on a
// read error, or at the first line or piece that is not valid UTF-8, which is
// dropped.
void read_output_lines(platform::NativeHandle pipe, const std::function<void(OutputLine)>& on_line);

// Bodies of the two reader threads. Each owns what it is given; dropping the
// sender at the end closes the listening channel. Each lowers the buffer's
// `open_streams` when it ends. Pieces of a long line are buffered and logged
// as lines are, but only a whole line is tried as the listening line.
void read_runtime_stdout(ListeningSender sender, std::shared_ptr<RuntimeOutputBuffer> output,
                         std::shared_ptr<RuntimeLogWriter> log, platform::OwnedHandle pipe);
void read_runtime_stderr(std::shared_ptr<RuntimeOutputBuffer> output,
                         std::shared_ptr<RuntimeLogWriter> log, platform::OwnedHandle pipe);

}  // namespace tolvo::runtime
