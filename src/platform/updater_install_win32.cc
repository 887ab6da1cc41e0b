/*
 * Stages an update installer in a newly created folder under the temporary folder, then has the
 * shell open it and ends the process. create() makes the folder and the file, append() and
 * read_at() share the file's one handle, and install() picks an extension from the first bytes
 * before it closes, renames and opens the file. State deletes the file and the folder when a
 * package is dropped or fails. A successful install() leaves through ExitProcess, which skips that
 * cleanup, so the installer's file stays in place.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>

#include "platform/os_error.h"
#include "platform/owned_handle.h"
#include "platform/updater.h"

namespace tolvo::platform {
namespace {

// The number is kept in both forms, so a code without a system message can still be looked up.
std::string error_text(DWORD code) {
  const std::string message = OsError{static_cast<int>(code)}.message();
  if (message.empty()) return "error " + std::to_string(code);
  return message + " (error " + std::to_string(code) + ")";
}

// The installer's kind decides its extension, which decides how the shell opens it.
const wchar_t* installer_name(std::string_view package) {
  // The argument is the start of the package, not all of it: install() passes at most eight bytes,
  // the length of the longer prefix below. Null means neither kind matched.
  if (package.starts_with("MZ")) return L"tolvo-code-update.exe";
  if (package.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return L"tolvo-code-update.msi";
  return nullptr;
}

std::expected<std::filesystem::path, std::string> make_private_folder() {
  wchar_t base[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, base);
  // A result above MAX_PATH is the size that would have been needed, and base then holds no path.
  if (length == 0 || length > MAX_PATH) {
    return std::unexpected("cannot find the temporary folder: " + error_text(GetLastError()));
  }
  // The attempt number changes the name after a collision. With process 4242 and tick count 90000
  // the second try is "tolvo-code-update-4242-90000-1".
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path folder =
        std::filesystem::path(base) /
        (L"tolvo-code-update-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(attempt));
    // Succeeds only for a folder that did not exist before, so State may later remove it as its
    // own.
    if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      return std::unexpected("cannot create a folder for the installer: " +
                             error_text(GetLastError()));
    }
  }
  return std::unexpected(std::string("cannot create a folder for the installer"));
}

}  // namespace

std::expected<InstallTarget, std::string> resolve_install_target(InstallTarget target) {
  return target;
}

// The package arrives under a neutral name and is given the installer's name once verified.
struct StagedPackage::State {
  std::filesystem::path folder;
  // The current name of the file; install() updates it after the rename, so that the destructor
  // deletes the right one.
  std::filesystem::path file;
  OwnedHandle handle;
  std::uint64_t size = 0;

  // The order matters: the handle shares nothing, so the file cannot be deleted while it is open,
  // and a folder can be removed only when empty.
  ~State() {
    handle.reset();
    DeleteFileW(file.c_str());
    RemoveDirectoryW(folder.c_str());
  }
};

StagedPackage::StagedPackage(std::unique_ptr<State> state) : state_(std::move(state)) {}
StagedPackage::StagedPackage(StagedPackage&&) noexcept = default;
StagedPackage::~StagedPackage() = default;

std::expected<StagedPackage, std::string> StagedPackage::create(const InstallTarget&) {
  auto folder = make_private_folder();
  if (!folder) return std::unexpected(folder.error());
  auto state = std::make_unique<State>();
  state->folder = std::move(*folder);
  state->file = state->folder / L"tolvo-code-update.download";
  // Share mode 0 keeps others from opening the file until the handle is closed, and CREATE_NEW
  // refuses a name that already exists. Read access is for read_at().
  state->handle = OwnedHandle(CreateFileW(state->file.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!state->handle) {
    return std::unexpected("cannot create the installer file: " + error_text(GetLastError()));
  }
  return StagedPackage(std::move(state));
}

std::uint64_t StagedPackage::size() const { return state_->size; }

std::expected<void, std::string> StagedPackage::append(std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit length, so a larger view is written in pieces of at most 1 GiB.
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(state_->handle.get(), bytes.data(), piece, &written, nullptr)) {
      return std::unexpected("cannot write the installer file: " + error_text(GetLastError()));
    }
    bytes.remove_prefix(written);
    state_->size += written;
  }
  return {};
}

std::expected<std::size_t, std::string> StagedPackage::read_at(std::uint64_t offset,
                                                               std::span<char> into) const {
  OVERLAPPED at{};
  // The offset travels in two halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1. On this
  // synchronous handle the read also moves the file position, so appending has to be finished
  // before reading starts.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
  if (!ReadFile(state_->handle.get(), into.data(), wanted, &got, &at)) {
    DWORD code = GetLastError();
    // Reading at the end of the file is reported as this error; got is then 0, which is how
    // read_at() signals the end.
    if (code != ERROR_HANDLE_EOF) {
      return std::unexpected("cannot read the installer file: " + error_text(code));
    }
  }
  return got;
}

std::expected<void, std::string> StagedPackage::install() {
  State& s = *state_;
  char head[8] = {};
  auto got = read_at(0, head);
  if (!got) return std::unexpected(got.error());
  // Only the bytes really read are compared, so a package shorter than a prefix does not match it.
  const wchar_t* name = installer_name(std::string_view(head, *got));
  if (name == nullptr) {
    return std::unexpected(
        std::string("the update is neither a Windows executable nor a Windows Installer package"));
  }
  if (!FlushFileBuffers(s.handle.get())) {
    return std::unexpected("cannot flush the installer file: " + error_text(GetLastError()));
  }
  // Must come before the rename and the shell call, since the unshared handle would make both
  // fail.
  s.handle.reset();
  std::filesystem::path installer = s.folder / name;
  if (!MoveFileW(s.file.c_str(), installer.c_str())) {
    return std::unexpected("cannot name the installer file: " + error_text(GetLastError()));
  }
  s.file = installer;

  // The shell's verbs may run through COM.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  HINSTANCE started =
      ShellExecuteW(nullptr, L"open", installer.c_str(), nullptr, s.folder.c_str(), SW_SHOWNORMAL);
  // ShellExecuteW reports success with a value above 32.
  if (reinterpret_cast<INT_PTR>(started) <= 32) {
    // Saved first, because CoUninitialize may change the last error. It is called only if
    // CoInitializeEx succeeded, to keep the two balanced.
    DWORD code = GetLastError();
    if (SUCCEEDED(com)) CoUninitialize();
    return std::unexpected("cannot start the installer: " + error_text(code));
  }
  // The installer replaces this installation; the process ends here, as a success.
  std::fflush(nullptr);
  // Ends the process without destroying local objects, so ~State does not delete the installer
  // that was just started.
  ExitProcess(0);
}

}  // namespace tolvo::platform
