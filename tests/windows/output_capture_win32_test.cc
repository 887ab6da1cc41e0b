// The output readers and the log over Win32 handles.

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "runtime/output_capture.h"
#include "support/temp_dir.h"

namespace tolvo::runtime {
namespace {

namespace fs = std::filesystem;

// A message-mode pipe delivers a zero-length write as a read of zero bytes
// that succeeds, as a child's empty write can on Windows.
TEST(OutputCaptureWin32, EmptyReadIsNotTheEndOfTheStream) {
  const std::wstring name =
      L"\\\\.\\pipe\\tolvo-empty-read-" + std::to_wstring(GetCurrentProcessId());
  platform::OwnedHandle server(CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
      4096, 4096, 0, nullptr));
  ASSERT_TRUE(server);
  platform::OwnedHandle client(
      CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(client);
  DWORD written = 0;
  for (std::string_view message : {"", "first\n", "", "second"}) {
    ASSERT_TRUE(WriteFile(client.get(), message.data(), static_cast<DWORD>(message.size()),
                          &written, nullptr));
  }
  client.reset();

  std::vector<std::string> lines;
  read_output_lines(server.get(), [&](OutputLine line) { lines.emplace_back(line.text); });
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second"}));
}

// Each failure keeps the words of its own kind of error.
TEST(OutputCaptureWin32, LogFailuresSayWhatWentWrong) {
  testing::TempDir scratch;
  const fs::path file = scratch.path() / "a file";
  std::ofstream(file) << "x";

  auto under_a_file = open_runtime_log(file / "logs" / "desktop-runtime.log");
  ASSERT_FALSE(under_a_file);
  EXPECT_EQ(under_a_file.error(),
            "Failed to create desktop log directory: Not a directory (os error 20)");

  auto a_folder = open_runtime_log(scratch.path());
  ASSERT_FALSE(a_folder);
  EXPECT_EQ(a_folder.error(), "Failed to open desktop runtime log: " +
                                  platform::OsError{ERROR_ACCESS_DENIED}.message() +
                                  " (os error 5)");
}

}  // namespace
}  // namespace tolvo::runtime
