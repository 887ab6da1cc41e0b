// The output readers and the log over Win32 handles.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "runtime/output_capture.h"

namespace tolvo::runtime {
namespace {

// A message-mode pipe delivers a zero-length write as a read of zero bytes
// that succeeds, as a child's empty write can on Windows.
TEST(OutputCaptureWin32, EmptyReadIsNotTheEndOfTheStream) {
  const std::wstring name = L"\\\\.\\pipe\\tolvo-empty-read-" + std::to_wstring(GetCurrentProcessId());
  OwnedHandle server(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND,
                                      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                      4096, 4096, 0, nullptr));
  ASSERT_TRUE(server);
  OwnedHandle client(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(client);
  DWORD written = 0;
  for (std::string_view message : {"", "first\n", "", "second"}) {
    ASSERT_TRUE(WriteFile(client.get(), message.data(), static_cast<DWORD>(message.size()),
                          &written, nullptr));
  }
  client.reset();

  std::vector<std::string> lines;
  read_output_lines(server.get(), [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second"}));
}

}  // namespace
}  // namespace tolvo::runtime
