/*
 * Runs a child and its descendants inside one Windows job object, so that the whole tree can be
 * ended with a single call. Spawning sets up the job and its completion port, creates the child
 * suspended, puts it into the job and only then resumes it. Waiting takes a notification from the
 * port, then asks the child's process handle, and stores the exit code in the ProcessGroupChild so
 * that later calls answer from there. Spawns on different threads share one lock, held while
 * handles are inheritable.
 */
#include <windows.h>
// tlhelp32.h needs the declarations of windows.h.
#include <tlhelp32.h>

#include <algorithm>
#include <mutex>

#include "platform/text.h"
#include "runtime/command_line.h"
#include "runtime/process_group.h"

namespace tolvo::runtime {
namespace {

std::unexpected<platform::OsError> os_error(DWORD code) {
  return std::unexpected(platform::OsError{static_cast<int>(code)});
}

// Handles meant for a child are made inheritable only while this is held,
// so that two spawns cannot pass each other's pipe ends to their children.
std::mutex inheritable_handles_lock;

// Either half may be empty: only a pipe has a parent end, and an inherited stream has no child end
// when the shell itself has none.
struct Stream {
  platform::OwnedHandle child_end;
  platform::OwnedHandle parent_end;
};

// The handles returned here are not inheritable yet; create_process marks the child ends just
// before it spawns.
std::expected<Stream, platform::OsError> open_stream(Stdio mode, DWORD standard_handle) {
  const bool child_reads = standard_handle == STD_INPUT_HANDLE;
  switch (mode) {
    case Stdio::null: {
      platform::OwnedHandle null_device{CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                    OPEN_EXISTING, 0, nullptr)};
      if (!null_device) return std::unexpected(platform::last_os_error());
      return Stream{std::move(null_device), platform::OwnedHandle()};
    }
    case Stdio::inherit: {
      // The shell's own handle may not be inheritable: the child gets a copy.
      HANDLE own = GetStdHandle(standard_handle);
      if (own == nullptr || own == INVALID_HANDLE_VALUE) return Stream{};
      HANDLE copy = nullptr;
      if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
        return std::unexpected(platform::last_os_error());
      }
      return Stream{platform::OwnedHandle(copy), platform::OwnedHandle()};
    }
    case Stdio::piped: {
      HANDLE read_end = nullptr;
      HANDLE write_end = nullptr;
      if (!CreatePipe(&read_end, &write_end, nullptr, 0))
        return std::unexpected(platform::last_os_error());
      // Both raw ends get an owner before either is handed on. For stdin the child keeps the read
      // end and the shell the write end; for stdout and stderr it is the other way round.
      platform::OwnedHandle read_handle{read_end};
      platform::OwnedHandle write_handle{write_end};
      if (child_reads) return Stream{std::move(read_handle), std::move(write_handle)};
      return Stream{std::move(write_handle), std::move(read_handle)};
    }
  }
  return os_error(ERROR_INVALID_PARAMETER);
}

// Ignores case, as Windows does for variable names, so "Path" and "PATH" are one variable. The
// lengths are passed because a view need not end in a NUL.
bool same_name(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The name of an entry runs to the first '=' after its first character: the
// hidden per-drive entries such as "=C:=C:\dir" begin with one.
std::wstring_view entry_name(std::wstring_view entry) {
  // For "=C:=C:\dir" the search from index 1 finds the '=' at index 3, which gives the name "=C:".
  // Without a further '=' the whole entry is the name.
  const size_t equals = entry.find(L'=', 1);
  return entry.substr(0, equals);
}

// A sorted, doubly terminated block of NAME=VALUE entries, or empty when the
// child simply inherits the shell's environment.
std::expected<std::wstring, platform::OsError> environment_block(const ChildCommand& command) {
  if (command.inherit_environment && command.environment.empty()) return std::wstring();
  std::vector<std::wstring> entries;
  if (command.inherit_environment) {
    wchar_t* block = GetEnvironmentStringsW();
    if (block == nullptr) return std::unexpected(platform::last_os_error());
    // The entries lie back to back, each with its own terminator, and an empty one marks the end
    // of the block.
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
      entries.emplace_back(entry);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const EnvironmentChange& change : command.environment) {
    // An '=' in the name would move the split between name and value, and a NUL would cut the
    // entry short. The explicit length 2 keeps the NUL in the set of characters searched for.
    if (change.name.empty() ||
        change.name.find_first_of(std::string_view("=\0", 2)) != std::string::npos ||
        (change.value && change.value->find('\0') != std::string::npos)) {
      return os_error(ERROR_INVALID_PARAMETER);
    }
    const std::wstring name = platform::widen(change.name);
    // Earlier changes are in the list too, so the last one for a name wins: PATH=a followed by
    // Path=b leaves just Path=b. A change without a value only removes.
    std::erase_if(entries,
                  [&](const std::wstring& entry) { return same_name(entry_name(entry), name); });
    if (change.value) entries.push_back(name + L"=" + platform::widen(*change.value));
  }
  // Windows expects the block sorted by name without regard to case. Comparing whole entries would
  // put "A1=x" before "A=x", since '1' sorts below '='; by name, A comes first.
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    const std::wstring_view x = entry_name(a);
    const std::wstring_view y = entry_name(b);
    return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(),
                                static_cast<int>(y.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  // With no entries the block is two NULs, not an empty string, so create_process can tell an
  // empty environment from an inherited one. The entries A=1 and B=2 give "A=1\0B=2\0\0".
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// Whatever can be prepared beforehand is done outside the lock, which covers just the marking of
// the handles, the spawn and the closing of the child ends. The child starts suspended only if the
// flags ask for it.
std::expected<ChildProcess, platform::OsError> create_process(const ChildCommand& command,
                                                              DWORD flags) {
  auto line = windows_command_line(platform::path_text(command.program), command.arguments);
  if (!line) return os_error(ERROR_INVALID_PARAMETER);
  // CreateProcessW may write into the command line, so it needs a modifiable buffer.
  std::wstring command_line = platform::widen(*line);
  auto environment = environment_block(command);
  if (!environment) return std::unexpected(environment.error());
  // Without this flag CreateProcessW would read the wide-character block as ANSI text.
  if (!environment->empty()) flags |= CREATE_UNICODE_ENVIRONMENT;

  auto input = open_stream(command.stdin_mode, STD_INPUT_HANDLE);
  if (!input) return std::unexpected(input.error());
  auto output = open_stream(command.stdout_mode, STD_OUTPUT_HANDLE);
  if (!output) return std::unexpected(output.error());
  auto error = open_stream(command.stderr_mode, STD_ERROR_HANDLE);
  if (!error) return std::unexpected(error.error());

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input->child_end.get();
  startup.hStdOutput = output->child_end.get();
  startup.hStdError = error->child_end.get();
  PROCESS_INFORMATION created{};
  {
    std::lock_guard guard(inheritable_handles_lock);
    for (const Stream* stream : {&*input, &*output, &*error}) {
      if (stream->child_end && !SetHandleInformation(stream->child_end.get(), HANDLE_FLAG_INHERIT,
                                                     HANDLE_FLAG_INHERIT)) {
        return std::unexpected(platform::last_os_error());
      }
    }
    const wchar_t* directory =
        command.working_directory.empty() ? nullptr : command.working_directory.c_str();
    // TRUE passes on every handle that is inheritable at this moment, not just the three named in
    // startup.
    const BOOL ok = CreateProcessW(
        command.program.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
        environment->empty() ? nullptr : environment->data(), directory, &startup, &created);
    // The error is read before the resets, since closing a handle may replace it. The child ends
    // are closed under the lock so that the next spawn cannot pass them on; a write end left open
    // here would also keep the reader of that pipe from ever seeing its end.
    const DWORD failure = ok ? ERROR_SUCCESS : GetLastError();
    // The child holds its own copies now.
    input->child_end.reset();
    output->child_end.reset();
    error->child_end.reset();
    if (!ok) return os_error(failure);
  }
  ChildProcess process;
  process.process = platform::OwnedHandle(created.hProcess);
  process.main_thread = platform::OwnedHandle(created.hThread);
  process.stdin_pipe = std::move(input->parent_end);
  process.stdout_pipe = std::move(output->parent_end);
  process.stderr_pipe = std::move(error->parent_end);
  return process;
}

// Resumes every thread of the suspended child, found in a snapshot of all
// threads of the system.
std::expected<void, platform::OsError> resume_threads(DWORD process_id) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  // A failed snapshot is INVALID_HANDLE_VALUE, whereas OpenThread below returns null.
  if (snapshot == INVALID_HANDLE_VALUE) return std::unexpected(platform::last_os_error());
  platform::OwnedHandle snapshot_handle{snapshot};
  THREADENTRY32 entry{};
  // Thread32First fails unless the size is set beforehand.
  entry.dwSize = sizeof entry;
  // A FALSE from either call ends the walk, whatever its reason.
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != process_id) continue;
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
    if (thread == nullptr) return std::unexpected(platform::last_os_error());
    platform::OwnedHandle thread_handle{thread};
    // The result is the previous suspend count, normally 1 for a thread created suspended, and -1
    // on failure.
    if (ResumeThread(thread) == static_cast<DWORD>(-1))
      return std::unexpected(platform::last_os_error());
    // Releasing the handle first lets a failed close be reported, and keeps the owner from closing
    // it a second time.
    if (!CloseHandle(thread_handle.release())) return std::unexpected(platform::last_os_error());
  }
  if (!CloseHandle(snapshot_handle.release())) return std::unexpected(platform::last_os_error());
  return {};
}

}  // namespace

// The child must be in the job before any of its code runs, else it could start a descendant
// outside the job that kill_process_group would not reach.
std::expected<ProcessGroupChild, platform::OsError> spawn_process_group(
    const ProcessGroupCommand& command) {
  const DWORD flags = command.creation_flags | CREATE_SUSPENDED;

  platform::OwnedHandle job{CreateJobObjectW(nullptr, nullptr)};
  if (!job) return std::unexpected(platform::last_os_error());
  platform::OwnedHandle port{CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1)};
  if (!port) return std::unexpected(platform::last_os_error());

  JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{};
  // The key comes back with each notification; the wait functions ignore it.
  association.CompletionKey = job.get();
  association.CompletionPort = port.get();
  if (!SetInformationJobObject(job.get(), JobObjectAssociateCompletionPortInformation, &association,
                               sizeof association)) {
    return std::unexpected(platform::last_os_error());
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // With this limit, closing the last handle to the job ends all processes still in it; without it
  // they run on.
  if (command.kill_on_drop) {
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  }
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) {
    return std::unexpected(platform::last_os_error());
  }

  auto process = create_process(command.command, flags);
  if (!process) return std::unexpected(process.error());
  ProcessGroupChild child;
  child.process = std::move(*process);
  child.job = std::move(job);
  child.completion_port = std::move(port);

  // From here a failure must not leave the child behind, suspended or not,
  // since the caller gets nothing by which to end it.
  bool in_job = false;
  // Once the child is in the job, the whole job is ended, because a thread already resumed may
  // have started descendants. The caller's error is taken by value before these calls can change
  // the last error.
  auto abandon = [&](platform::OsError error) -> std::unexpected<platform::OsError> {
    if (in_job) {
      TerminateJobObject(child.job.get(), RUNTIME_KILL_EXIT_CODE);
    } else {
      TerminateProcess(child.process.process.get(), RUNTIME_KILL_EXIT_CODE);
    }
    WaitForSingleObject(child.process.process.get(), INFINITE);
    return std::unexpected(error);
  };

  if (!AssignProcessToJobObject(child.job.get(), child.process.process.get())) {
    return abandon(platform::last_os_error());
  }
  in_job = true;
  const DWORD process_id = GetProcessId(child.process.process.get());
  if (process_id == 0) return abandon(platform::last_os_error());
  if (auto resumed = resume_threads(process_id); !resumed) return abandon(resumed.error());
  return child;
}

// Stores no exit status: a later wait reads the code from the process, which is
// RUNTIME_KILL_EXIT_CODE if this call ended it.
std::expected<void, platform::OsError> kill_process_group(ProcessGroupChild& child) {
  if (!TerminateJobObject(child.job.get(), RUNTIME_KILL_EXIT_CODE)) {
    return std::unexpected(platform::last_os_error());
  }
  return {};
}

std::expected<uint32_t, platform::OsError> wait_process_group(ProcessGroupChild& child) {
  if (child.exit_status) return *child.exit_status;
  // A child that reads its input to the end would never finish while the shell held the write end
  // open.
  child.process.stdin_pipe.reset();
  // One job notification is consumed; what it says is not needed.
  DWORD bytes = 0;
  ULONG_PTR key = 0;
  LPOVERLAPPED overlapped = nullptr;
  if (!GetQueuedCompletionStatus(child.completion_port.get(), &bytes, &key, &overlapped,
                                 INFINITE)) {
    return std::unexpected(platform::last_os_error());
  }
  // A notification may concern another process of the job or a mere start, so the child's own
  // handle decides. Descendants that outlive it are not waited for.
  if (WaitForSingleObject(child.process.process.get(), INFINITE) != WAIT_OBJECT_0) {
    return std::unexpected(platform::last_os_error());
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(child.process.process.get(), &code)) {
    return std::unexpected(platform::last_os_error());
  }
  child.exit_status = code;
  return code;
}

// Neither call blocks, at most one notification is taken, and stdin stays open, unlike in
// wait_process_group.
std::expected<std::optional<uint32_t>, platform::OsError> try_wait_process_group(
    ProcessGroupChild& child) {
  if (child.exit_status) return child.exit_status;
  DWORD bytes = 0;
  ULONG_PTR key = 0;
  LPOVERLAPPED overlapped = nullptr;
  // An empty queue fails without a packet; only a failed dequeued packet is an error.
  if (!GetQueuedCompletionStatus(child.completion_port.get(), &bytes, &key, &overlapped, 0) &&
      overlapped != nullptr) {
    return std::unexpected(platform::last_os_error());
  }
  switch (WaitForSingleObject(child.process.process.get(), 0)) {
    case WAIT_OBJECT_0: {
      // Read only after the wait has shown the end: for a running process the code would be
      // STILL_ACTIVE, 259, which looks like an ordinary exit code.
      DWORD code = 0;
      if (!GetExitCodeProcess(child.process.process.get(), &code)) {
        return std::unexpected(platform::last_os_error());
      }
      child.exit_status = code;
      return child.exit_status;
    }
    case WAIT_TIMEOUT:
      return std::nullopt;
    default:
      return std::unexpected(platform::last_os_error());
  }
}

// Closing these handles does not end the child; the job stays open, so kill_process_group still
// works.
void close_child_handles(ChildProcess& process) {
  process.process.reset();
  process.main_thread.reset();
  process.stdin_pipe.reset();
  process.stdout_pipe.reset();
  process.stderr_pipe.reset();
}

// For a child spawned with kill_on_drop this ends what is left of the group. A status already
// stored can still be read afterwards.
void close_job_handles(ProcessGroupChild& child) {
  child.job.reset();
  child.completion_port.reset();
}

}  // namespace tolvo::runtime
