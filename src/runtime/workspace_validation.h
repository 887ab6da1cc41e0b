#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tolvo::runtime {

// The canonical path of the existing local folder that `path` names, every
// link resolved, in plain drive form on Windows; or the message that refuses
// it. Relative paths are taken from the shell's working directory.
std::expected<std::filesystem::path, std::string> validate_workspace(
    const std::filesystem::path& path);

// Refuses a path that holds a NUL character, which the settings file can
// carry escaped: the system would resolve only the part before it, so the
// run would serve another folder than the one named. Tested before anything
// is resolved.
std::expected<void, std::string> refuse_nul_in_path(const std::filesystem::path& path);

// The steps after canonicalisation, the same on every platform: drop the
// extended-length prefix where it is safe, refuse a path that keeps one, and
// refuse what is not a folder.
std::expected<std::filesystem::path, std::string> accept_canonical_workspace(
    const std::filesystem::path& canonical);

}  // namespace tolvo::runtime
