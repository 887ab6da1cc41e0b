#pragma once

// Unbuffered reads and writes on native handles, for the runtime's output
// pipes and the runtime log.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "platform/os_error.h"
#include "platform/owned_handle.h"

namespace tolvo::runtime {

// Reads what is there, up to the buffer's size; 0 at the end of the stream.
// An interrupted read is retried.
std::expected<std::size_t, platform::OsError> read_some(platform::NativeHandle handle,
                                                        std::span<char> buffer);

// Writes every byte, or stops at the first failing write.
std::expected<void, platform::OsError> write_all(platform::NativeHandle handle,
                                                 std::string_view bytes);

// Opens a file for appending only: created when missing, never truncated,
// shared with other openers for reading, writing and deletion, and inherited
// by no child process.
std::expected<platform::OwnedHandle, platform::OsError> open_for_append(
    const std::filesystem::path& path);

}  // namespace tolvo::runtime
