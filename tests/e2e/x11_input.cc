/*
 * Finds, inspects and operates windows on an X server through one shared connection, opened on
 * first use. Queries read properties and geometry; without a display they return an empty or false
 * result. Actions queue synthetic input or a client message and flush it, without waiting for the
 * target to react. Pointer functions take root coordinates, which window_rect() supplies for a
 * window found by title, and input lands on whatever is under the pointer or has the focus. A
 * press() holds the button down until release().
 */
#include "x11_input.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstring>
#include <vector>

namespace tolvo::testing::x11 {

namespace {

// Windows come and go while they are searched; an error about one that has
// just gone is not the program's end.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// One connection for the whole test program.
Display* display() {
  // Runs once, so a failed open stays null for the rest of the program. The handler is set before
  // any request because Xlib's default one exits the process on an error.
  static Display* open = [] {
    XSetErrorHandler(ignore_errors);
    return XOpenDisplay(nullptr);
  }();
  return open;
}

std::string title_of(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string title;
  // The length is in 32-bit units, so up to 4096 bytes are read. A property of another type
  // succeeds with no items; the title is then empty and WM_NAME is tried.
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    if (!title.empty()) return title;
  }
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    title = name;
    XFree(name);
  }
  return title;
}

// Searches depth first. A match that is not viewable is passed over, but its children are still
// searched. A window that vanished ends only its own branch.
std::optional<Window> search(Display* d, Window w, const std::string& title) {
  if (title_of(d, w) == title) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(d, w, &attributes) && attributes.map_state == IsViewable) return w;
  }
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &count)) return std::nullopt;
  // Copying the list lets Xlib's array be freed before the recursion, which can return early.
  std::vector<Window> list(children, children + count);
  if (children) XFree(children);
  for (Window child : list) {
    if (auto found = search(d, child, title)) return found;
  }
  return std::nullopt;
}

// Callers must pair a press with a release, or Control stays held for later input.
void with_control(Display* d, bool down) {
  KeyCode control = XKeysymToKeycode(d, XK_Control_L);
  XTestFakeKeyEvent(d, control, down, CurrentTime);
}

}  // namespace

std::optional<unsigned long> find_window(const std::string& title) {
  Display* d = display();
  if (!d) return std::nullopt;
  return search(d, DefaultRootWindow(d), title);
}

std::optional<Rect> window_rect(unsigned long window) {
  Display* d = display();
  XWindowAttributes attributes;
  if (!d || !XGetWindowAttributes(d, window, &attributes)) return std::nullopt;
  int x = 0, y = 0;
  Window child;
  // The position in `attributes` is relative to the parent, which may be a window manager's frame.
  // Translating the window's own (0, 0) gives root coordinates.
  XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  return Rect{x, y, attributes.width, attributes.height};
}

std::string focused_window_title() {
  Display* d = display();
  if (!d) return "";
  Window focus;
  int revert;
  // The focus may be None or PointerRoot, which are not windows to query. The walk stops at these
  // and at the root, and the result is then empty.
  XGetInputFocus(d, &focus, &revert);
  // GTK focuses a child of its top-level window; walk up to the titled one.
  while (focus && focus != PointerRoot && focus != DefaultRootWindow(d)) {
    std::string title = title_of(d, focus);
    if (!title.empty()) return title;
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, focus, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    focus = parent;
  }
  return "";
}

std::optional<unsigned long> transient_for(unsigned long window) {
  Display* d = display();
  Window owner = None;
  if (!d || !XGetTransientForHint(d, window, &owner) || owner == None) return std::nullopt;
  return owner;
}

bool is_modal(unsigned long window) {
  Display* d = display();
  if (!d) return false;
  Atom modal = XInternAtom(d, "_NET_WM_STATE_MODAL", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                         &type, &format, &count, &after, &data) == Success &&
      data) {
    // Xlib returns format-32 items as an array of longs, even where a long has 64 bits, so the
    // data can be read as Atoms.
    const Atom* states = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) found = found || states[i] == modal;
    XFree(data);
  }
  return found;
}

std::optional<unsigned long> pixel(unsigned long window, int x, int y) {
  Display* d = display();
  if (!d) return std::nullopt;
  XImage* image = XGetImage(d, window, x, y, 1, 1, AllPlanes, ZPixmap);
  // A window that is gone or a point outside it gives no image, since the error handler lets the
  // call return.
  if (!image) return std::nullopt;
  // Keeps the low 24 bits: 0xff336699 becomes 0x336699.
  unsigned long value = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return value;
}

void focus_nothing() {
  Display* d = display();
  if (!d) return;
  // With the focus on None, the server discards key events until a new focus is set.
  XSetInputFocus(d, None, RevertToNone, CurrentTime);
  XFlush(d);
}

void move_pointer(int root_x, int root_y) {
  Display* d = display();
  if (!d) return;
  XTestFakeMotionEvent(d, -1, root_x, root_y, CurrentTime);
  XFlush(d);
}

void click(int root_x, int root_y) {
  Display* d = display();
  if (!d) return;
  // The motion comes first because button events take effect where the pointer is. Screen -1 means
  // the one the pointer is on.
  XTestFakeMotionEvent(d, -1, root_x, root_y, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XFlush(d);
}

void press(int root_x, int root_y) {
  Display* d = display();
  if (!d) return;
  XTestFakeMotionEvent(d, -1, root_x, root_y, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XFlush(d);
}

void release() {
  Display* d = display();
  if (!d) return;
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XFlush(d);
}

void control_scroll(int root_x, int root_y, int notches) {
  Display* d = display();
  if (!d) return;
  XTestFakeMotionEvent(d, -1, root_x, root_y, CurrentTime);
  with_control(d, true);
  // X reports the wheel as buttons, 4 for up and 5 for down, with one press and release per notch.
  // For -3, button 4 is clicked three times; for 0, Control is merely tapped.
  unsigned int button = notches < 0 ? 4 : 5;
  for (int i = 0; i < (notches < 0 ? -notches : notches); ++i) {
    XTestFakeButtonEvent(d, button, True, CurrentTime);
    XTestFakeButtonEvent(d, button, False, CurrentTime);
  }
  with_control(d, false);
  XFlush(d);
}

void control_key(const std::string& keysym) {
  Display* d = display();
  if (!d) return;
  // The name must be an X keysym name, so the equals key is "equal" and not "=".
  KeyCode key = XKeysymToKeycode(d, XStringToKeysym(keysym.c_str()));
  with_control(d, true);
  XTestFakeKeyEvent(d, key, True, CurrentTime);
  XTestFakeKeyEvent(d, key, False, CurrentTime);
  with_control(d, false);
  XFlush(d);
}

void request_close(unsigned long window) {
  Display* d = display();
  if (!d) return;
  XEvent event;
  std::memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // An empty event mask sends the message to the client that created the window. That client
  // decides whether to close.
  XSendEvent(d, window, False, NoEventMask, &event);
  XFlush(d);
}

}  // namespace tolvo::testing::x11
