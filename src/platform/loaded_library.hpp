#pragma once
// A system library loaded at its first use instead of with the program, so the program starts without mapping,
// relocating and initialising it and what it links.

#include <dlfcn.h>

#include <string>
#include <utility>

#include "base/result.hpp"

namespace corvane::platform {

// The library's functions, bound one by one; the first name not found is kept.
class LoadedLibrary {
 public:
  // Loads `name` (a soname, or a path); never closed: handles and global state of such libraries live until the
  // process ends.
  static Result<LoadedLibrary> open(const std::string& name);

  template <typename Function>
  void bind(const char* symbol, Function& slot) {
    slot = reinterpret_cast<Function>(dlsym(handle_, symbol));
    if (!slot && missing_.empty()) missing_ = symbol;
  }

  // Every bound name was found, or which one was not.
  Status complete() const;

 private:
  LoadedLibrary(void* handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  void* handle_;
  std::string name_;
  std::string missing_;
};

}  // namespace corvane::platform
