/*
 * Declares the backend that puts the abstract Backend interface onto GTK and WebKit. Its state
 * sits behind a pointer to an incomplete type, so code that includes this header sees no GTK
 * headers. Window calls find their window by label, and dialogs answer later through a callback.
 */
#pragma once

// The Linux desktop backend: GTK 3 windows, each holding one WebKitGTK web
// view. GTK runs on the thread that calls `run`; `post` may be called from
// any thread.

#include <memory>

#include "platform/backend.h"

namespace tolvo::platform {

struct GtkState;

class GtkBackend : public Backend {
 public:
  GtkBackend();
  // Defined where GtkState is complete, since unique_ptr cannot delete an incomplete type.
  ~GtkBackend() override;

  std::expected<void, std::string> init(const ApplicationContext& context) override;
  // In a second instance this ends the process with code 0 instead of returning.
  std::expected<void, std::string> acquire_single_instance(std::string_view identifier) override;
  // Blocks until exit, and returns its code.
  int run(BackendCallbacks callbacks) override;
  // Jobs posted before run are kept for it. Once exit has closed the queue this returns false and
  // the job is dropped.
  bool post(std::function<void()> job) override;
  // Does nothing before run has made the loop.
  void exit(int code) override;
  Url asset_origin() const override;

  std::expected<void, std::string> create_window(const WindowSpec& spec) override;
  bool has_window(std::string_view label) const override;

  std::expected<PhysicalPosition, std::string> outer_position(std::string_view label) override;
  std::expected<PhysicalSize, std::string> inner_size(std::string_view label) override;
  std::expected<bool, std::string> is_maximized(std::string_view label) override;
  std::expected<double, std::string> scale_factor(std::string_view label) override;
  std::expected<std::optional<Monitor>, std::string> monitor_from_point(std::string_view label,
                                                                        double x,
                                                                        double y) override;
  std::expected<void, std::string> set_inner_size(std::string_view label,
                                                  PhysicalSize size) override;
  std::expected<void, std::string> set_outer_position(std::string_view label,
                                                      PhysicalPosition position) override;
  std::expected<void, std::string> center(std::string_view label) override;
  std::expected<void, std::string> maximize(std::string_view label) override;
  std::expected<void, std::string> unminimize(std::string_view label) override;
  std::expected<void, std::string> show(std::string_view label) override;
  std::expected<void, std::string> set_focus(std::string_view label) override;
  std::expected<void, std::string> start_dragging(std::string_view label) override;
  std::expected<void, std::string> close(std::string_view label) override;

  std::expected<void, std::string> navigate(std::string_view label, const Url& url) override;
  // Gives the page shown, not the target of a load under way; about:blank before the first commit.
  std::expected<Url, std::string> current_url(std::string_view label) override;
  std::expected<void, std::string> set_zoom(std::string_view label, double factor) override;
  // Drops the event when the window is missing or the text is not valid UTF-8.
  void emit_to_page(std::string_view label, std::string_view event, uint64_t handler,
                    std::string_view payload_json) override;

  void show_message_dialog(const MessageDialog& dialog, std::function<void(bool)> done) override;
  void pick_folder(std::string title, std::function<void(std::optional<FilePath>)> done) override;
  // A target that starts with a slash is taken as a file path; anything else must parse as a URL.
  std::expected<void, std::string> open_with_default_handler(std::string_view target) override;

 private:
  std::unique_ptr<GtkState> state_;
};

}  // namespace tolvo::platform
