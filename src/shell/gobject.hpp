#pragma once
// RAII for GLib allocations and GObject references, and one helper to connect signals.

#include <glib-object.h>

#include <memory>
#include <utility>

namespace corvane {

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// An owned boxed value released with `Free` (g_bytes_unref, webkit_user_script_unref, ...).
template <auto Free>
struct GFreeWith {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
template <class T, auto Free>
using GOwned = std::unique_ptr<T, GFreeWith<Free>>;
using GBytesPtr = GOwned<GBytes, g_bytes_unref>;
using GVariantPtr = GOwned<GVariant, g_variant_unref>;

// An owned reference to a GObject.
template <class T>
class GRef {
 public:
  GRef() = default;
  static GRef adopt(T* object) { return GRef(object); }
  static GRef retain(T* object) { return GRef(object ? static_cast<T*>(g_object_ref(object)) : nullptr); }
  GRef(const GRef& other) : object_(other.object_ ? static_cast<T*>(g_object_ref(other.object_)) : nullptr) {}
  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GRef() {
    if (object_) g_object_unref(object_);
  }
  T* get() const { return object_; }
  // Hands the reference over to the caller.
  T* release() { return std::exchange(object_, nullptr); }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  explicit GRef(T* object) : object_(object) {}
  T* object_ = nullptr;
};

// Connects `callback` (a plain function) to `signal` of `instance` with `data`.
template <class Fn>
gulong connect_signal(gpointer instance, const char* signal, Fn* callback, gpointer data) {
  return g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(callback), data, nullptr,
                               static_cast<GConnectFlags>(0));
}

}  // namespace corvane
