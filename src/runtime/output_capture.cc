#include "runtime/output_capture.h"

#include <algorithm>
#include <vector>

#include "platform/text.h"
#include "runtime/file_io.h"
#include "runtime/readiness.h"

namespace tolvo::runtime {
namespace {

bool is_continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// `at` moved back to the start of the character it falls in, so that a cut
// there splits none. A character has at most three continuation bytes, so
// text that is not UTF-8 is cut three bytes back at the most.
std::size_t character_boundary(std::string_view text, std::size_t at) {
  for (int back = 0; back < 3 && at > 0 && at < text.size() && is_continuation_byte(text[at]);
       ++back) {
    --at;
  }
  return at;
}

void end_stream(RuntimeOutputBuffer& buffer) {
  {
    std::lock_guard guard(buffer.lock);
    --buffer.open_streams;
  }
  buffer.stream_ended.notify_all();
}

}  // namespace

std::expected<std::shared_ptr<RuntimeLogWriter>, std::string> open_runtime_log(
    const std::filesystem::path& log_path) {
  if (log_path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(log_path.parent_path(), error);
    if (error) {
      return std::unexpected("Failed to create desktop log directory: " +
                             platform::error_code_text(error));
    }
  }
  auto file = open_for_append(log_path);
  if (!file) return std::unexpected("Failed to open desktop runtime log: " + file.error().text());
  auto writer = std::make_shared<RuntimeLogWriter>();
  writer->file = std::move(*file);
  return writer;
}

void append_startup_output(RuntimeOutputBuffer& buffer, std::string_view line) {
  std::lock_guard guard(buffer.lock);
  std::string& text = buffer.text;
  if (text.size() >= STARTUP_OUTPUT_LIMIT || line.empty()) return;
  const std::size_t length =
      character_boundary(line, std::min(STARTUP_OUTPUT_LIMIT - text.size(), line.size()));
  if (length == 0) return;
  text.append(line.substr(0, length));
  if (text.size() < STARTUP_OUTPUT_LIMIT) text.push_back('\n');
}

void wait_for_output_end(RuntimeOutputBuffer& buffer, std::chrono::steady_clock::duration limit) {
  std::unique_lock guard(buffer.lock);
  buffer.stream_ended.wait_for(guard, limit, [&] { return buffer.open_streams <= 0; });
}

void write_runtime_log_line(RuntimeLogWriter& writer, std::string_view stream,
                            std::string_view line) {
  // One write per entry: the other run's writer may append to the same file.
  std::string entry;
  entry.reserve(stream.size() + line.size() + 4);
  entry.append("[").append(stream).append("] ").append(line).push_back('\n');
  std::lock_guard guard(writer.lock);
  (void)write_all(writer.file.get(), entry);
}

void read_output_lines(platform::NativeHandle pipe,
                       const std::function<void(OutputLine)>& on_line) {
  std::vector<char> buffer(OUTPUT_READ_BUFFER_SIZE);
  std::string line;
  bool cut = false;  // pieces of the present line were handed on
  auto hand_on = [&](std::string_view text, bool whole) {
    if (!platform::is_valid_utf8(text)) return false;
    on_line({text, whole});
    return true;
  };
  // Hands on pieces while the line holds more than one. Until the line ends a
  // carriage return last in it may be the first half of its line ending, so
  // it does not count; a piece is thus always followed by a byte of the line.
  auto hand_on_pieces = [&](bool ended) {
    if (line.size() <= OUTPUT_LINE_LIMIT) return true;
    std::size_t start = 0;
    auto held = [&] { return line.size() - start - (!ended && line.ends_with('\r') ? 1 : 0); };
    while (held() > OUTPUT_LINE_LIMIT) {
      const std::size_t length = character_boundary(line, start + OUTPUT_LINE_LIMIT) - start;
      if (!hand_on(std::string_view(line).substr(start, length), false)) return false;
      start += length;
      cut = true;
    }
    line.erase(0, start);
    return true;
  };
  auto end_line = [&] {
    if (!hand_on_pieces(true) || !hand_on(line, !cut)) return false;
    line.clear();
    cut = false;
    return true;
  };
  for (;;) {
    auto count = read_some(pipe, buffer);
    if (!count) return;
    if (*count == 0) break;
    std::string_view chunk(buffer.data(), *count);
    for (std::size_t end; (end = chunk.find('\n')) != std::string_view::npos;) {
      line.append(chunk.substr(0, end));
      chunk.remove_prefix(end + 1);
      if (line.ends_with('\r')) line.pop_back();
      if (!end_line()) return;
    }
    line.append(chunk);
    if (!hand_on_pieces(false)) return;
  }
  if (!line.empty()) end_line();
}

void read_runtime_stdout(ListeningSender sender, std::shared_ptr<RuntimeOutputBuffer> output,
                         std::shared_ptr<RuntimeLogWriter> log, platform::OwnedHandle pipe) {
  read_output_lines(pipe.get(), [&](OutputLine line) {
    append_startup_output(*output, line.text);
    write_runtime_log_line(*log, STDOUT_STREAM_NAME, line.text);
    // A piece is not a line: the first would give a shorter URL than the
    // whole line, a later one may begin with the prefix mid-line.
    if (!line.whole) return;
    // After the launch has returned nobody receives; the send then fails.
    if (auto url = parse_listening_line(line.text)) (void)sender.send(std::move(*url));
  });
  end_stream(*output);
}

void read_runtime_stderr(std::shared_ptr<RuntimeOutputBuffer> output,
                         std::shared_ptr<RuntimeLogWriter> log, platform::OwnedHandle pipe) {
  read_output_lines(pipe.get(), [&](OutputLine line) {
    append_startup_output(*output, line.text);
    write_runtime_log_line(*log, STDERR_STREAM_NAME, line.text);
  });
  end_stream(*output);
}

}  // namespace tolvo::runtime
