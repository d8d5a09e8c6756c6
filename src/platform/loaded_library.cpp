/*
 * Loads a shared library with dlopen and reports the first symbol that bind could not find, so
 * complete is meaningful only after the binds.
 */
#include "platform/loaded_library.hpp"

namespace corvane::platform {

Result<LoadedLibrary> LoadedLibrary::open(const std::string& name) {
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return fail("cannot load " + name + ": " + (why ? why : "unknown error"));
  }
  return LoadedLibrary(handle, name);
}

Status LoadedLibrary::complete() const {
  if (!missing_.empty()) return fail(name_ + " lacks " + missing_);
  return {};
}

}  // namespace corvane::platform
