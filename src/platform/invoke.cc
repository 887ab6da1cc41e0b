// Command calls from pages: their answers, the permission check and the
// framework's own commands.
#include <mutex>

#include "platform/app_core.h"

namespace tolvo::platform {

std::string invalid_argument_error(std::string_view command, std::string_view key,
                                   std::string_view reason) {
  return "invalid argument `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

std::string command_not_found_error(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

// InvokeResolver -----------------------------------------------------------

struct InvokeResolver::State {
  std::mutex mutex;
  bool answered = false;
  IpcReply reply;

  // A call dropped without an answer (its task failed before answering)
  // still settles the page's promise.
  ~State() {
    // No lock is needed, as the last owner is gone. dump() turns the text into a quoted JSON
    // string, the form that other answers have too.
    if (!answered && reply) reply(false, Json("the command ended without an answer").dump());
  }
};

InvokeResolver::InvokeResolver(IpcReply reply) : state_(std::make_shared<State>()) {
  state_->reply = std::move(reply);
}

namespace {
// Declared ahead because resolve() and reject() come before its definition.
void answer(const std::shared_ptr<InvokeResolver::State>& state, bool ok, const Json& value);
}

void InvokeResolver::resolve(const Json& value) const { answer(state_, true, value); }
void InvokeResolver::reject(const Json& value) const { answer(state_, false, value); }

bool InvokeResolver::answered() const {
  std::lock_guard lock(state_->mutex);
  return state_->answered;
}

namespace {
// The flag is set and the reply taken under one lock, so of two racing threads one answers and the
// other returns silently. The reply runs after the lock is released, because it may lead back into
// answered() or a second answer, which would deadlock on this mutex.
void answer(const std::shared_ptr<InvokeResolver::State>& state, bool ok, const Json& value) {
  IpcReply reply;
  {
    std::lock_guard lock(state->mutex);
    if (state->answered) return;
    state->answered = true;
    reply = std::move(state->reply);
  }
  std::string text;
  try {
    // Text that is not UTF-8 (a path, the operating system's words) is shown
    // with replacement characters rather than lost.
    text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const Json::exception& e) {
    // The call already counts as answered here, so a failure to serialize has to be delivered as a
    // rejection or the page would wait forever.
    ok = false;
    text = Json(std::string("failed to serialize the command's answer: ") + e.what()).dump();
  }
  if (reply) reply(ok, std::move(text));
}
}  // namespace

namespace {

// Whether `call` is one of the framework's own commands, which it then answers.
bool handle_builtin(AppCore& core, std::string_view label, Invoke& call) {
  const std::string& name = call.command;
  const Json& args = call.args;
  if (name == "event.listen") {
    // Keys are looked up with contains() first, because [] on a const Json must not be given a
    // missing key. The handler id must be a non-negative integer: -1 and 1.5 are refused.
    if (!args.contains("event") || !args["event"].is_string() || !args.contains("handler") ||
        !args["handler"].is_number_unsigned()) {
      call.resolver.reject(
          invalid_argument_error(name, "event", "expected an event name and a handler id"));
      return true;
    }
    uint64_t handler = args["handler"].get<uint64_t>();
    core.page_listeners[std::string(label)].push_back({args["event"].get<std::string>(), handler});
    call.resolver.resolve(handler);
  } else if (name == "event.unlisten") {
    if (!args.contains("handler") || !args["handler"].is_number_unsigned()) {
      call.resolver.reject(invalid_argument_error(name, "handler", "expected a handler id"));
      return true;
    }
    uint64_t handler = args["handler"].get<uint64_t>();
    // Removes each listener of this page with that id, whatever its event. An unknown id changes
    // no listener and still resolves, so a page may unlisten twice.
    std::erase_if(core.page_listeners[std::string(label)],
                  [handler](const PageListener& l) { return l.handler == handler; });
    call.resolver.resolve(nullptr);
  } else if (name == "window.start_dragging") {
    if (auto dragged = core.backend->start_dragging(label); !dragged) {
      call.resolver.reject(dragged.error());
    } else {
      call.resolver.resolve(nullptr);
    }
  } else if (name == "opener.open_url") {
    // Without the opener the answer is the same as for a command that does not exist.
    if (!core.has_opener) {
      call.resolver.reject(command_not_found_error(name));
      return true;
    }
    if (!args.contains("url") || !args["url"].is_string()) {
      call.resolver.reject(invalid_argument_error(name, "url", "expected a string"));
      return true;
    }
    std::string text = args["url"].get<std::string>();
    auto url = Url::parse(text);
    if (!url) {
      call.resolver.reject(invalid_argument_error(name, "url", url.error()));
      return true;
    }
    // The scope judges the URL as it will be opened, not as the page spelled it.
    auto matches = [&](const std::vector<Json>& entries) {
      for (const auto& entry : entries) {
        if (entry.is_object() && entry.contains("url") && entry["url"].is_string() &&
            glob_match(entry["url"].get<std::string>(), url->href())) {
          return true;
        }
      }
      return false;
    };
    // Without a scope nothing may be opened. Otherwise some allow entry must match and no deny
    // entry may: a URL matching both lists is refused.
    bool allowed = call.scope && matches(call.scope->allow) && !matches(call.scope->deny);
    if (!allowed) {
      call.resolver.reject("the opener is not allowed to open " + url->href());
      return true;
    }
    auto opened = Opener(call.app).open_url(url->href());
    if (!opened) {
      call.resolver.reject(opened.error());
    } else {
      call.resolver.resolve(nullptr);
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace

// The order is the rule here: read the page's URL, resolve its access, and only then run a
// command. Framework commands come before the application's handler, which therefore cannot
// replace them.
void dispatch_ipc(const std::shared_ptr<AppCore>& core, std::string_view label, std::string command,
                  Json args, IpcReply reply) {
  // Answers may come from any thread; the backend is told on the main thread.
  IpcReply on_main = [core, reply = std::move(reply)](bool ok, std::string json) {
    if (core->on_main()) {
      reply(ok, std::move(json));
    } else {
      core->backend->post(
          [reply, ok, json = std::move(json)]() mutable { reply(ok, std::move(json)); });
    }
  };
  Invoke call{std::move(command), std::move(args), WebviewWindow(core, std::string(label)),
              AppHandle(core),    nullptr,         InvokeResolver(std::move(on_main))};
  // Arguments such as null or an array become an empty object, so commands can look up keys
  // without testing the type first.
  if (!call.args.is_object()) call.args = Json::object();

  auto page = core->backend->current_url(label);
  if (!page) {
    call.resolver.reject("failed to read the calling page's URL: " + page.error());
    return;
  }
  // Points at the local page and borrows label, so it must not be kept beyond this function.
  CallerInfo caller{label, label, &*page, is_on_asset_origin(*page, core->backend->asset_origin())};
  auto access = core->context.authority.resolve_access(call.command, caller);
  if (!access) {
    call.resolver.reject(access.error());
    return;
  }
  call.scope = access->scope;

  try {
    if (handle_builtin(*core, label, call)) return;
    // A handler may return true before it has answered and keep a copy of the resolver for later.
    // If the last copy goes without an answer, the resolver's state rejects the call.
    bool handled = core->invoke && core->invoke(call);
    if (!handled) call.resolver.reject(command_not_found_error(call.command));
  } catch (const std::exception& e) {
    // If the command had answered before it threw, this rejection is ignored.
    call.resolver.reject(std::string(e.what()));
  }
}

}  // namespace tolvo::platform
