// The dialogs and opener plugins, which wait for the main thread's answer,
// and the local path of a folder the picker chose.
#include "platform/app_core.h"
#include "platform/text.h"

namespace tolvo::platform {

Dialogs::Dialogs(const AppHandle& app) : core_(app.core()) {}
Opener::Opener(const AppHandle& app) : core_(app.core()) {}

bool Dialogs::show_message(const MessageDialog& dialog) const {
  auto core = core_.lock();
  if (!core || core->on_main()) return false;  // would wait on the thread that must answer
  // The closure holds its own reference to the core and a copy of the dialog, so both last until
  // it has run. Without an answer the result is false, the same as a negative reply.
  return wait_for_main<bool>(*core->backend,
                             [core, dialog](auto reply) {
                               core->backend->show_message_dialog(dialog, std::move(reply));
                             })
      .value_or(false);
}

std::optional<FilePath> Dialogs::pick_folder(std::string title) const {
  auto core = core_.lock();
  // The caller cannot tell this from a wait that brought no answer: both give an empty result.
  if (!core || core->on_main()) return std::nullopt;
  return wait_for_main<std::optional<FilePath>>(*core->backend,
                                                [core, title = std::move(title)](auto reply) {
                                                  core->backend->pick_folder(title,
                                                                             std::move(reply));
                                                })
      .value_or(std::nullopt);
}

namespace {

std::expected<void, std::string> open_target(const std::shared_ptr<AppCore>& core,
                                             std::string target) {
  // On the main thread the handler is called directly, since waiting there would block the thread
  // that has to answer.
  if (core->on_main()) return core->backend->open_with_default_handler(target);
  auto opened = wait_for_main<std::expected<void, std::string>>(
      *core->backend,
      [core, target](auto reply) { reply(core->backend->open_with_default_handler(target)); });
  // Two layers of failure: an empty outer result means no answer came, while the inner one carries
  // the handler's own error.
  if (!opened) return std::unexpected(std::string(kLoopClosed));
  return *opened;
}

}  // namespace

std::expected<void, std::string> Opener::open_url(std::string_view url) const {
  auto parsed = Url::parse(url);
  if (!parsed) return std::unexpected("invalid URL " + std::string(url) + ": " + parsed.error());
  auto core = core_.lock();
  if (!core) return std::unexpected(std::string(kLoopClosed));
  // The handler gets the parsed URL's own text, not the caller's string.
  return open_target(core, parsed->href());
}

std::expected<void, std::string> Opener::open_path(const std::filesystem::path& path) const {
  auto core = core_.lock();
  if (!core) return std::unexpected(std::string(kLoopClosed));
  return open_target(core, path.string());
}

std::expected<std::filesystem::path, std::string> FilePath::to_local_path() const {
  if (auto* path = std::get_if<std::filesystem::path>(&value)) return *path;
  const Url& url = std::get<Url>(value);
  auto host = url.host();
  if (url.scheme() != "file" || (host && !host->empty() && *host != "localhost")) {
    return std::unexpected("the URL " + url.href() + " does not name a local file");
  }
  std::string decoded = percent_decode(url.path());
  // Checked after decoding, because %00 becomes a NUL only then, and system calls that take C
  // strings would cut the path off there.
  if (decoded.find('\0') != std::string::npos) {
    return std::unexpected("the URL " + url.href() + " holds a NUL byte");
  }
  return std::filesystem::path(decoded);
}

}  // namespace tolvo::platform
