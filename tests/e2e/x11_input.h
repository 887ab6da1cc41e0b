#pragma once

// What a user does to a window on the X server, done through XTest, and what
// the window manager would read off it. Kept apart from the tests because
// Xlib's macros clash with GoogleTest's.

#include <optional>
#include <string>

namespace tolvo::testing::x11 {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// The top-level window whose title is `title` (WM_NAME or _NET_WM_NAME).
std::optional<unsigned long> find_window(const std::string& title);
std::optional<Rect> window_rect(unsigned long window);  // in root coordinates
std::string focused_window_title();
// The window `window` is transient for (its owner, WM_TRANSIENT_FOR), if any.
std::optional<unsigned long> transient_for(unsigned long window);
// Whether the window asks to be modal (_NET_WM_STATE_MODAL).
bool is_modal(unsigned long window);
// The colour at a point of the window, as 0xRRGGBB.
std::optional<unsigned long> pixel(unsigned long window, int x, int y);

// Takes the keyboard focus away from every window.
void focus_nothing();
void move_pointer(int root_x, int root_y);
void click(int root_x, int root_y);
// The primary button alone, for drags: pressed at a point, released wherever
// the pointer is.
void press(int root_x, int root_y);
void release();
// Scroll notches with Control held: up (negative) zooms in, down zooms out.
void control_scroll(int root_x, int root_y, int notches);
// Presses a key with Control held, e.g. "equal", "minus", "0".
void control_key(const std::string& keysym);
// Asks the window to close, as a window manager's close button does.
void request_close(unsigned long window);

}  // namespace tolvo::testing::x11
