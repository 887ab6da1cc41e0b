/*
 * Drives the pages of a launched shell over the WebDriver HTTP protocol. start() takes a free
 * loopback port, spawns the driver on it and posts a session request until the driver listens. The
 * port and session id it stores go into the URLs that execute() and click() request, so start()
 * must succeed before either is used. Requests pass through call(), which turns transport errors,
 * malformed replies and WebDriver errors into one kind of error string. The destructor ends the
 * driver's children first and the driver last.
 */
#include "e2e/webdriver.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/processes.h"

extern char** environ;

namespace tolvo::testing {

namespace {

// The zeroed address asks for port 0, so the kernel picks an unused port and getsockname() reads
// it back. The socket is closed because the driver must bind the number itself.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// curl may deliver a reply in several pieces, so each is appended. Returning anything but the full
// byte count would make curl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::filesystem::path& log) {
  std::vector<std::string> entries;
  // Inherited entries that `env` also names are dropped, so the child sees one value per name:
  // with HOME=/a inherited and HOME=/b in `env`, just HOME=/b is passed.
  for (char** item = environ; *item; ++item) {
    std::string entry = *item;
    if (!env.contains(entry.substr(0, entry.find('=')))) entries.push_back(entry);
  }
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  std::vector<char*> envp, args;
  // These pointers refer into the strings of `entries`, which must not grow or change from here
  // until the spawn. Both pointer arrays need the closing null.
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& arg : argv_copy) args.push_back(arg.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the order added: descriptor 1 is opened on the log first, then 2 becomes a
  // copy of it, so both streams append to one file.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // posix_spawn() returns an error number instead of setting errno. Any failure becomes -1, which
  // start() checks for.
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

WebDriver::~WebDriver() {
  // Besides skipping a driver that never started, this keeps 0 and -1 away from kill(), where they
  // mean a process group or every reachable process.
  if (driver_ <= 0) return;
  // The shell the driver started ends as a desktop session would end it.
  std::vector<pid_t> launched = children_of(driver_);
  for (pid_t pid : launched) kill(pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!children_of(driver_).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The children are listed again, so SIGKILL goes to those still there after the wait of up to 20
  // seconds.
  for (pid_t pid : children_of(driver_)) kill(pid, SIGKILL);
  // The driver goes last because its children can be found through it only while it lives.
  // waitpid() then reaps it.
  kill(driver_, SIGTERM);
  waitpid(driver_, nullptr, 0);
}

std::expected<platform::Json, std::string> WebDriver::call(const std::string& method,
                                                           const std::string& path,
                                                           const platform::Json& body) {
  CURL* curl = curl_easy_init();
  std::string url = "http://127.0.0.1:" + std::to_string(port_) + path;
  std::string text = body.is_null() ? "" : body.dump();
  std::string answer;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // curl keeps just the pointer to the POST body, so `text` must outlive curl_easy_perform().
  if (method == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  // Keeps proxy settings in the environment from diverting the loopback request.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  CURLcode result = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // start() searches this text for "connect" to tell a driver that is not listening yet from other
  // failures.
  if (result != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(result)));
  // With exceptions turned off, a body that is not JSON yields a discarded value, which fails the
  // is_object() test.
  platform::Json reply = platform::Json::parse(answer, nullptr, false);
  if (!reply.is_object() || !reply.contains("value"))
    return std::unexpected("bad reply: " + answer);
  // A failure is an object with the error's name and its message.
  const platform::Json& value = reply["value"];
  // All three members are required, so a script result such as {"error": 1} is still returned as a
  // value.
  if (value.is_object() && value.contains("error") && value.contains("message") &&
      value.contains("stacktrace")) {
    return std::unexpected(value["error"].dump() + ": " +
                           value.value("message", platform::Json()).dump());
  }
  return reply["value"];
}

std::expected<void, std::string> WebDriver::start(const std::filesystem::path& program,
                                                  const std::map<std::string, std::string>& env) {
  port_ = free_port();
  // Only a HOME given in `env` counts here; an inherited one does not, and the output is then
  // discarded.
  std::filesystem::path log = env.contains("HOME")
                                  ? std::filesystem::path(env.at("HOME")) / "webdriver.log"
                                  : std::filesystem::path("/dev/null");
  driver_ = spawn({"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port_)}, env, log);
  if (driver_ < 0) return std::unexpected(std::string("WebKitWebDriver could not be started"));
  platform::Json capabilities = {
      {"capabilities",
       {{"alwaysMatch",
         {{"webkitgtk:browserOptions",
           {{"binary", program.string()}, {"args", {"--automation"}}}}}}}}};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (true) {
    auto session = call("POST", "/session", capabilities);
    if (session) {
      session_ = (*session)["sessionId"].get<std::string>();
      return {};
    }
    // Only a driver that is not listening yet is worth another try.
    if (session.error().find("connect") == std::string::npos ||
        std::chrono::steady_clock::now() > deadline) {
      return std::unexpected(session.error());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

std::expected<platform::Json, std::string> WebDriver::execute(const std::string& body) {
  return call("POST", "/session/" + session_ + "/execute/sync",
              {{"script", body}, {"args", platform::Json::array()}});
}

std::expected<void, std::string> WebDriver::click(const std::string& css_selector) {
  auto element = call("POST", "/session/" + session_ + "/element",
                      {{"using", "css selector"}, {"value", css_selector}});
  if (!element) return std::unexpected(element.error());
  // The element reference is an object whose key is a fixed protocol identifier, so its first
  // value is taken without naming the key.
  std::string id = element->begin().value().get<std::string>();
  // The click has no parameters but still needs a JSON object as its body; a null body would be
  // sent as empty text.
  auto clicked =
      call("POST", "/session/" + session_ + "/element/" + id + "/click", platform::Json::object());
  if (!clicked) return std::unexpected(clicked.error());
  return {};
}

}  // namespace tolvo::testing
