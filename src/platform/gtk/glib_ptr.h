#pragma once

// An owner of one GLib reference for the places g_autoptr cannot go:
// members and containers. GPtr<T> drops a GObject's reference with
// g_object_unref; GPtr<T, release> uses the type's own release function.

#include <glib-object.h>

#include <memory>

namespace tolvo::platform {

template <auto release>
struct GRelease {
  template <class T>
  void operator()(T* object) const {
    release(object);
  }
};

template <class T, auto release = &g_object_unref>
using GPtr = std::unique_ptr<T, GRelease<release>>;

}  // namespace tolvo::platform
