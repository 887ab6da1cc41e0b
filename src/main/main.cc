#include <memory>

#include "main/startup.h"
#include "platform/gtk/gtk_backend.h"

int main() { return tolvo::shell::run_main(std::make_unique<tolvo::platform::GtkBackend>()); }
