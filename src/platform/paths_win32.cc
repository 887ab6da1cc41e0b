/*
 * Finds the application's folders through the shell's known folders and the module file name. The
 * data and log folders are subfolders of a known folder, while the resource folder is the parent
 * of the executable. Paths are only put together; the subfolders are not created here.
 */
#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>

#include "platform/paths.h"

namespace tolvo::platform {

namespace fs = std::filesystem;

namespace {

std::expected<fs::path, std::string> known_folder(const KNOWNFOLDERID& id, const char* name) {
  wchar_t* folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &folder);
  if (FAILED(result)) {
    // The shell wants this buffer freed by the caller even when the call fails; CoTaskMemFree
    // accepts null.
    CoTaskMemFree(folder);
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(result));
    return std::unexpected(std::string("no ") + name + " folder for this user (HRESULT " + code +
                           ")");
  }
  // The path copies the text, so the shell's buffer can be freed before returning.
  fs::path path(folder);
  CoTaskMemFree(folder);
  return path;
}

}  // namespace

std::expected<fs::path, OsError> running_executable() {
  // Long installation paths do not fit MAX_PATH; the buffer grows until the name fits.
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) return std::unexpected(last_os_error());
    // A name that fits is reported without its terminator, so the length is below the buffer size.
    // A truncated one reports the full size, and the buffer doubles: 260, 520, 1040 characters.
    if (length < name.size()) {
      name.resize(length);
      return fs::path(name);
    }
    name.resize(name.size() * 2);
  }
}

std::expected<fs::path, std::string> PathResolver::home_dir() const {
  return known_folder(FOLDERID_Profile, "profile");
}

std::expected<fs::path, std::string> PathResolver::app_data_dir() const {
  auto base = known_folder(FOLDERID_RoamingAppData, "roaming application data");
  if (!base) return base;
  return *base / identifier;
}

std::expected<fs::path, std::string> PathResolver::app_log_dir() const {
  // Unlike the roaming folder used for the data, this one stays on the machine.
  auto base = known_folder(FOLDERID_LocalAppData, "local application data");
  if (!base) return base;
  return *base / identifier / "logs";
}

std::expected<fs::path, std::string> PathResolver::resource_dir() const {
  auto exe = running_executable();
  if (!exe) {
    return std::unexpected("cannot locate the running program (error " +
                           std::to_string(exe.error().code) + ")");
  }
  return exe->parent_path();
}

}  // namespace tolvo::platform
