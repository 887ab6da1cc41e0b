#include <memory>

#include "main/startup.h"
#include "platform/exit_signals.h"
#include "platform/gtk/gtk_backend.h"

int main() {
  // First of all: until the event loop runs, a signal to end would otherwise
  // end the process at once, without saving the geometry or stopping the runtime.
  tolvo::platform::hold_exit_signals();
  return tolvo::shell::run_main(std::make_unique<tolvo::platform::GtkBackend>());
}
