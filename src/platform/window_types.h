#pragma once

// Plain types shared by the application API and its backends.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/url.h"

namespace tolvo::platform {

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;

  bool contains(double x, double y) const {
    return x >= position.x && y >= position.y && x < double(position.x) + size.width &&
           y < double(position.y) + size.height;
  }
};

enum class WindowEventKind {
  Resized,
  Moved,
  CloseRequested,
  Destroyed,
  Focused,
  Unfocused,
  ScaleFactorChanged,
};

struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit, WindowEvent };
  Kind kind = Kind::Ready;
  std::string label;  // the window of a WindowEvent
  WindowEventKind window_event = WindowEventKind::Resized;
  std::optional<int> exit_code;  // ExitRequested: the code asked for, if any
};

enum class PageLoadEvent { Started, Finished };

struct PageLoad {
  PageLoadEvent event = PageLoadEvent::Started;
  Url url;
};

struct DownloadEvent {
  enum class Kind { Requested, Finished };
  Kind kind = Kind::Requested;
  Url url;
  std::filesystem::path destination;  // Requested: the proposed path; Finished: where it went
  bool success = false;               // Finished only
};

struct NewWindowFeatures {
  std::optional<LogicalSize> size;
};

// The framework never opens windows for pages: the only answer is to deny.
enum class NewWindowResponse { Deny };

// What a folder picker answers: a local path, or a URL the desktop handed over.
struct FilePath {
  std::variant<std::filesystem::path, Url> value;

  // The local path; a file: URL is converted, any other URL is an error.
  std::expected<std::filesystem::path, std::string> to_local_path() const;
};

enum class MessageDialogKind { Info, Warning, Error };

struct MessageDialog {
  std::string title;
  std::string text;
  MessageDialogKind kind = MessageDialogKind::Info;
  // Two custom buttons (accept, decline); without them the dialog has its
  // single default acknowledgement button.
  std::optional<std::string> accept_label;
  std::optional<std::string> decline_label;
};

}  // namespace tolvo::platform
