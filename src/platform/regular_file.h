#pragma once

// Reading a small file whole, when what is at its path may be anything.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tolvo::platform {

// The content of the regular file at `path`, links followed; nothing when the
// path names nothing. Opening never blocks: a named pipe, a device or a socket
// at the path is refused once opened, without a read. A file of more than
// `limit` bytes is refused too, and never more than `limit` + 1 bytes are read,
// even from a file that grows meanwhile. The error is the system's text, "not
// a regular file" or "the file is larger than {limit} bytes". Any thread.
std::expected<std::optional<std::string>, std::string> read_regular_file(
    const std::filesystem::path& path, std::size_t limit);

}  // namespace tolvo::platform
