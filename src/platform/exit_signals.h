#pragma once

// SIGTERM, SIGINT and SIGHUP ask the application to end, with the same exit
// handling as closing its window. Their default action would end the process
// at once, so they are caught from the process's first moment and held until
// the event loop runs and takes them.

namespace tolvo::platform {

// Catches the three signals from now on; each one that comes is held. Call
// it first in main; a later call changes nothing. The handler only writes to
// a pipe, so the signal may land on any thread, and nothing of it is left for
// a child process after its exec.
void hold_exit_signals();

// A descriptor that is readable while an exit signal is held; -1 before
// hold_exit_signals. For an event loop to watch.
int exit_signal_fd();

// Takes every signal held so far; true when there was one. Never blocks.
bool take_exit_signals();

// Blocks until an exit signal is held, then takes it and returns true.
// Returns false at once when the signals are not held.
bool wait_for_exit_signal();

}  // namespace tolvo::platform
