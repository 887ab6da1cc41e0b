#pragma once

// A small client of WebKit's WebDriver (WebKitWebDriver): it starts the driver,
// which starts the shell with --automation, and reads and clicks the shell's
// real pages.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/json.h"

namespace tolvo::testing {

class WebDriver {
 public:
  WebDriver() = default;
  ~WebDriver();
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  // Starts the driver with the test's environment plus `env`, then a session
  // that launches `program`.
  std::expected<void, std::string> start(const std::filesystem::path& program,
                                         const std::map<std::string, std::string>& env);
  // Runs a function body in the page and returns what it returns.
  std::expected<platform::Json, std::string> execute(const std::string& body);
  std::expected<void, std::string> click(const std::string& css_selector);
  pid_t driver_pid() const { return driver_; }

 private:
  std::expected<platform::Json, std::string> call(const std::string& method,
                                                  const std::string& path,
                                                  const platform::Json& body);

  pid_t driver_ = -1;
  int port_ = 0;
  std::string session_;
};

// Spawns `argv` with the test's environment plus `env`, output to `log`.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::filesystem::path& log);

}  // namespace tolvo::testing
