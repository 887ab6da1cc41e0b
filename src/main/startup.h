#pragma once

// The spine of the shell: the process entry, the setup hook that creates
// everything the shell keeps for its life, the run-event handler and the
// single-instance callback.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/app.h"

namespace tolvo::shell {

// The builder with the four plugins, the command dispatcher and the setup hook.
platform::AppBuilder make_app_builder();

// The body of main: builds the context on its own thread, builds the
// application on `backend` and runs it. Returns only when the build fails.
int run_main(std::unique_ptr<platform::Backend> backend);

std::expected<void, std::string> setup_application(const platform::AppHandle& app);
void handle_run_event(const platform::AppHandle& app, const platform::RunEvent& event);
void handle_second_instance(const platform::AppHandle& app, std::vector<std::string> args,
                            std::string cwd);
void focus_main_window(const platform::AppHandle& app);

}  // namespace tolvo::shell
