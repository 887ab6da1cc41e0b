/*
 * Decides from two environment values and a probe of the render nodes whether the web engine may
 * composite.
 */
#include "platform/gtk/compositing.h"

#include <fcntl.h>
#include <unistd.h>

#include <string_view>
#include <system_error>

#include "platform/owned_handle.h"

namespace tolvo::platform {

namespace {

// "1" and "no" count alike; only nullptr and "0" do not.
bool counts(const char* value) { return value && std::string_view(value) != "0"; }

}  // namespace

Compositing choose_compositing(bool render_node_usable, const char* disable_compositing_mode,
                               const char* force_compositing_mode) {
  if (counts(disable_compositing_mode) || counts(force_compositing_mode) || render_node_usable) {
    return Compositing::EngineDefault;
  }
  return Compositing::Off;
}

bool render_node_usable(const std::filesystem::path& dri) {
  // With an error code, a missing directory yields an empty iteration instead of an exception, and
  // the answer is false.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dri, error)) {
    if (!entry.path().filename().string().starts_with("renderD")) continue;
    OwnedHandle node{::open(entry.path().c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY)};
    if (node) return true;
  }
  return false;
}

}  // namespace tolvo::platform
