/*
 * Creates, queries, moves and closes GTK windows that each hold one web view, with a record per
 * window kept in the shared state under its label. Creation connects GTK signals to that record,
 * and the handlers turn them into window events for the owner. The other methods look the record
 * up by label first and return an error when it is absent. GTK works in logical pixels, so getters
 * and setters of position and size convert to and from physical ones. A created window's record
 * lives until the destroy signal erases it, whichever path closed the window.
 */
#include <gdk/gdkx.h>

#include <cmath>

#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/gtk_state.h"

namespace tolvo::platform {

namespace {

int scale_of(const GtkWindowState& w) { return gtk_widget_get_scale_factor(w.window); }

// Rounds to the nearest whole pixel, halves away from zero: 801 at scale 2 becomes 401, which
// reads back as 802.
int to_logical(double physical, int scale) { return int(std::lround(physical / scale)); }

// The caller must ensure that rgba holds at least width * height * 4 bytes. g_bytes_new copies
// them and the pixbuf keeps its own reference to the copy, so the icon need not outlive the call.
// Rows are packed: 32 pixels take 128 bytes.
GdkPixbuf* icon_pixbuf(const Icon& icon) {
  g_autoptr(GBytes) bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  return gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                   int(icon.height), int(icon.width) * 4);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<GtkWindowState*>(data);
  w->owner->window_event(w->label, WindowEventKind::CloseRequested);
  return FALSE;  // the close goes ahead
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<GtkWindowState*>(data);
  GtkState& state = *w->owner;
  // The widgets can still emit signals while they are taken apart, and the handlers would then get
  // the record that is freed below.
  g_signal_handlers_disconnect_by_data(w->window, w);
  g_signal_handlers_disconnect_by_data(w->view, w);
  g_signal_handlers_disconnect_by_data(w->content, w);
  // A copy, because erasing the record frees its own string while the event still needs the label.
  std::string label = w->label;
  forget_downloads_of(state, label);
  state.windows.erase(label);  // w is gone from here on
  if (state.tearing_down) return;
  // Sent after the erase, so looking up this label no longer finds the closed window.
  state.window_event(label, WindowEventKind::Destroyed);
  // The application ends with its last window.
  if (state.windows.empty() && state.end_with_last_window) state.end_with_last_window();
}

// GTK sends this for moves and resizes alike, so the last geometry tells them apart. The first
// event counts as both; going from 800x600 to 1024x600 in the same place reports only Resized.
gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* w = static_cast<GtkWindowState*>(data);
  GdkRectangle now{event->x, event->y, event->width, event->height};
  bool moved = !w->geometry || w->geometry->x != now.x || w->geometry->y != now.y;
  bool resized =
      !w->geometry || w->geometry->width != now.width || w->geometry->height != now.height;
  w->geometry = now;
  if (resized) w->owner->window_event(w->label, WindowEventKind::Resized);
  if (moved) w->owner->window_event(w->label, WindowEventKind::Moved);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* w = static_cast<GtkWindowState*>(data);
  bool maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
  // The signal also covers other state changes, such as minimizing, which must not be reported as
  // a resize.
  if (maximized != w->maximized) {
    w->maximized = maximized;
    w->owner->window_event(w->label, WindowEventKind::Resized);
  }
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<GtkWindowState*>(data);
  w->owner->window_event(w->label, WindowEventKind::Focused);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<GtkWindowState*>(data);
  w->owner->window_event(w->label, WindowEventKind::Unfocused);
  return FALSE;
}

// The physical size is the logical size times the scale, so it changes here even if on_configure
// sees the same numbers as before.
void on_scale_changed(GObject*, GParamSpec*, gpointer data) {
  auto* w = static_cast<GtkWindowState*>(data);
  w->owner->window_event(w->label, WindowEventKind::ScaleFactorChanged);
}

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* w = static_cast<GtkWindowState*>(data);
  // A double click also delivers GDK_2BUTTON_PRESS, which is left out. The event is stored by
  // value because start_dragging needs it after the signal has ended.
  if (event->type == GDK_BUTTON_PRESS) w->press = *event;
  return FALSE;
}

gboolean on_release(GtkWidget*, GdkEventButton*, gpointer data) {
  static_cast<GtkWindowState*>(data)->press.reset();
  return FALSE;
}

// Whether the button of the last press is still down. The view does not see
// every release: the one that ends a window move goes to the move's grab.
bool still_held(const GtkWindowState& w) {
  // Requires w.press to be set. The device is asked for its present state instead of relying on
  // on_release having cleared the press.
  GdkWindow* gdk_window = gtk_widget_get_window(w.window);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w.window));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!gdk_window || !pointer || w.press->button < 1 || w.press->button > 5) return false;
  GdkModifierType state{};
  gdk_window_get_device_position(gdk_window, pointer, nullptr, nullptr, &state);
  // The button masks are consecutive bits: button 3 shifts the first by two, giving
  // GDK_BUTTON3_MASK. They exist for buttons 1 to 5 only, hence the range check above.
  return state & (GDK_BUTTON1_MASK << (w.press->button - 1));
}

// Tries the monitor showing the window, then the primary one, then the first listed. A window not
// yet realized has no GdkWindow, and a display may name no primary monitor. Null means that none
// was found.
GdkMonitor* monitor_of(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* gdk_window = gtk_widget_get_window(window)) {
    monitor = gdk_display_get_monitor_at_window(display, gdk_window);
  }
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  return monitor;
}

}  // namespace

std::expected<void, std::string> GtkBackend::create_window(const WindowSpec& spec) {
  GtkState& state = *state_;
  if (state.find(spec.label)) {
    return std::unexpected("a window labelled " + spec.label + " already exists");
  }
  auto record = std::make_unique<GtkWindowState>();
  GtkWindowState& w = *record;
  w.owner = &state;
  w.label = spec.label;
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w.window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w.window), int(std::lround(spec.inner_size.width)),
                              int(std::lround(spec.inner_size.height)));
  // An icon with too few pixels is skipped without failing the window: 32x32 needs 4096 bytes.
  if (spec.icon && spec.icon->width &&
      spec.icon->rgba.size() >= spec.icon->width * spec.icon->height * 4) {
    g_autoptr(GdkPixbuf) icon = icon_pixbuf(*spec.icon);
    gtk_window_set_icon(GTK_WINDOW(w.window), icon);
  }

  auto view = create_web_view(state, w, spec);
  if (!view) {
    // No signal is connected yet, so on_destroy does not run; the unique_ptr frees the record on
    // return.
    gtk_widget_destroy(w.window);
    return std::unexpected(view.error());
  }
  // The minimum is requested on the view, and the window cannot shrink below what its child
  // requests.
  if (spec.min_inner_size) {
    gtk_widget_set_size_request(GTK_WIDGET(w.view), int(std::lround(spec.min_inner_size->width)),
                                int(std::lround(spec.min_inner_size->height)));
  }
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));

  // The handlers keep this address. It stays valid when the record moves into the map below, since
  // only the unique_ptr moves.
  g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), &w);
  g_signal_connect(w.window, "destroy", G_CALLBACK(on_destroy), &w);
  g_signal_connect(w.window, "configure-event", G_CALLBACK(on_configure), &w);
  g_signal_connect(w.window, "window-state-event", G_CALLBACK(on_window_state), &w);
  g_signal_connect(w.window, "focus-in-event", G_CALLBACK(on_focus_in), &w);
  g_signal_connect(w.window, "focus-out-event", G_CALLBACK(on_focus_out), &w);
  g_signal_connect(w.window, "notify::scale-factor", G_CALLBACK(on_scale_changed), &w);
  g_signal_connect(w.view, "button-press-event", G_CALLBACK(on_press), &w);
  g_signal_connect(w.view, "button-release-event", G_CALLBACK(on_release), &w);

  // Registered before the window is shown and the page loads, so events raised by either can find
  // the window by its label.
  state.windows.emplace(spec.label, std::move(record));
  gtk_widget_show_all(w.window);
  gtk_widget_grab_focus(GTK_WIDGET(w.view));
  w.requested_uri = spec.url.href();
  load_page(w, spec.url.href());
  return {};
}

bool GtkBackend::has_window(std::string_view label) const { return state_->find(label); }

// Declares w and window in the calling method and returns from that method when the label is
// unknown, so it must come first and only where the result is a std::expected with a string error.
#define TOLVO_WINDOW(label)                              \
  GtkWindowState* w = state_->find(label);               \
  if (!w) return std::unexpected(window_missing(label)); \
  GtkWindow* window = GTK_WINDOW(w->window);             \
  (void)window;

std::expected<PhysicalPosition, std::string> GtkBackend::outer_position(std::string_view label) {
  TOLVO_WINDOW(label);
  int x = 0, y = 0;
  gtk_window_get_position(window, &x, &y);
  int scale = scale_of(*w);
  return PhysicalPosition{x * scale, y * scale};
}

// For example, 800x600 at scale 2 gives 1600x1200. Negative values are clamped before the cast,
// which would turn them into huge unsigned numbers.
std::expected<PhysicalSize, std::string> GtkBackend::inner_size(std::string_view label) {
  TOLVO_WINDOW(label);
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  int scale = scale_of(*w);
  return PhysicalSize{uint32_t(std::max(width, 0) * scale), uint32_t(std::max(height, 0) * scale)};
}

std::expected<bool, std::string> GtkBackend::is_maximized(std::string_view label) {
  TOLVO_WINDOW(label);
  return bool(gtk_window_is_maximized(window));
}

std::expected<double, std::string> GtkBackend::scale_factor(std::string_view label) {
  TOLVO_WINDOW(label);
  return double(scale_of(*w));
}

// The point is in physical pixels, so each monitor's logical rectangle is multiplied by that
// monitor's own scale: x 1920 and width 1280 at scale 2 become 3840 and 2560. A point outside them
// all gives an empty optional, not an error.
std::expected<std::optional<Monitor>, std::string> GtkBackend::monitor_from_point(
    std::string_view label, double x, double y) {
  TOLVO_WINDOW(label);
  GdkDisplay* display = gtk_widget_get_display(w->window);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* gdk_monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_monitor, &area);
    int scale = gdk_monitor_get_scale_factor(gdk_monitor);
    const char* model = gdk_monitor_get_model(gdk_monitor);
    Monitor monitor{model ? model : "monitor-" + std::to_string(i),
                    {area.x * scale, area.y * scale},
                    {uint32_t(area.width * scale), uint32_t(area.height * scale)},
                    double(scale)};
    if (monitor.contains(x, y)) return std::optional<Monitor>(monitor);
  }
  return std::optional<Monitor>();
}

std::expected<void, std::string> GtkBackend::set_inner_size(std::string_view label,
                                                            PhysicalSize size) {
  TOLVO_WINDOW(label);
  int scale = scale_of(*w);
  // GTK requires a positive size, so a zero width or height becomes 1.
  gtk_window_resize(window, std::max(1, to_logical(size.width, scale)),
                    std::max(1, to_logical(size.height, scale)));
  return {};
}

std::expected<void, std::string> GtkBackend::set_outer_position(std::string_view label,
                                                                PhysicalPosition position) {
  TOLVO_WINDOW(label);
  int scale = scale_of(*w);
  gtk_window_move(window, to_logical(position.x, scale), to_logical(position.y, scale));
  return {};
}

// Works in logical pixels throughout, so no scale is applied. The work area leaves out panels:
// with one at y 40, 1920x1040 in size, an 800x600 window goes to 560, 260.
std::expected<void, std::string> GtkBackend::center(std::string_view label) {
  TOLVO_WINDOW(label);
  GdkMonitor* monitor = monitor_of(w->window);
  if (!monitor) return std::unexpected(std::string("the display has no monitor"));
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  gtk_window_move(window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  return {};
}

// This only asks the window manager; on_window_state reports the change once it happens.
std::expected<void, std::string> GtkBackend::maximize(std::string_view label) {
  TOLVO_WINDOW(label);
  gtk_window_maximize(window);
  return {};
}

std::expected<void, std::string> GtkBackend::unminimize(std::string_view label) {
  TOLVO_WINDOW(label);
  gtk_window_deiconify(window);
  return {};
}

std::expected<void, std::string> GtkBackend::show(std::string_view label) {
  TOLVO_WINDOW(label);
  gtk_widget_show(w->window);
  return {};
}

std::expected<void, std::string> GtkBackend::set_focus(std::string_view label) {
  TOLVO_WINDOW(label);
  guint32 time = GDK_CURRENT_TIME;
  // A window manager that prevents focus stealing wants a recent timestamp;
  // the request comes from the user's own second launch.
  GdkWindow* gdk_window = gtk_widget_get_window(w->window);
  // The server time exists only for X11 windows; on other backends, or before the window is
  // realized, GDK_CURRENT_TIME stays.
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) time = gdk_x11_get_server_time(gdk_window);
  gtk_window_present_with_time(window, time);
  gtk_widget_grab_focus(GTK_WIDGET(w->view));
  return {};
}

// The move is handed to the window manager, which needs the button, root position and time of the
// press that began it. A stale press is dropped so that it cannot start a later move.
std::expected<void, std::string> GtkBackend::start_dragging(std::string_view label) {
  TOLVO_WINDOW(label);
  if (!w->press || !still_held(*w)) {
    w->press.reset();
    return std::unexpected(std::string("no mouse button is held in the window"));
  }
  gtk_window_begin_move_drag(window, int(w->press->button), int(w->press->x_root),
                             int(w->press->y_root), w->press->time);
  return {};
}

// gtk_widget_destroy does not emit delete-event, so CloseRequested is sent by hand. The window is
// looked up again because handling that event may already have destroyed it.
std::expected<void, std::string> GtkBackend::close(std::string_view label) {
  TOLVO_WINDOW(label);
  state_->window_event(w->label, WindowEventKind::CloseRequested);
  if (GtkWindowState* still = state_->find(label)) gtk_widget_destroy(still->window);
  return {};
}

#undef TOLVO_WINDOW

void destroy_all_windows(GtkState& state) {
  // Collected first, because on_destroy erases from state.windows and would invalidate the loop's
  // iterator. If tearing_down is set beforehand, no Destroyed events are sent and the end callback
  // is not run.
  std::vector<GtkWidget*> windows;
  for (auto& [label, w] : state.windows) windows.push_back(w->window);
  for (GtkWidget* window : windows) gtk_widget_destroy(window);
  // Iterates over a copy, so a destroy handler may remove its dialog from the set.
  for (GtkWidget* dialog : std::set<GtkWidget*>(state.dialogs)) gtk_widget_destroy(dialog);
  // Unanswered dialogs drop their callbacks, which releases whoever waits on them.
  for (auto& picker : std::exchange(state.pickers, {})) {
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(picker.get()));
  }
}

}  // namespace tolvo::platform
