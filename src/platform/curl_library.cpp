#include "platform/curl_library.hpp"

#include <dlfcn.h>

#include <string>

namespace corvane::platform {
namespace {

// The library's run-time name: the ABI the headers we build against describe.
constexpr const char* kCurlSoname = "libcurl.so.4";

// Fills `slot`; the first name not found is kept in `missing`.
template <typename Function>
void bind(void* library, const char* name, Function& slot, std::string& missing) {
  slot = reinterpret_cast<Function>(dlsym(library, name));
  if (!slot && missing.empty()) missing = name;
}

Result<const CurlLibrary*> load() {
  // Never closed: handles and its global state live until the process ends.
  void* library = dlopen(kCurlSoname, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    return fail(std::string("cannot load ") + kCurlSoname + ": " + (why ? why : "unknown error"));
  }
  static CurlLibrary table;
  std::string missing;
  bind(library, "curl_easy_init", table.easy_init, missing);
  bind(library, "curl_easy_reset", table.easy_reset, missing);
  bind(library, "curl_easy_cleanup", table.easy_cleanup, missing);
  bind(library, "curl_easy_perform", table.easy_perform, missing);
  bind(library, "curl_easy_setopt", table.easy_setopt, missing);
  bind(library, "curl_easy_getinfo", table.easy_getinfo, missing);
  bind(library, "curl_easy_strerror", table.easy_strerror, missing);
  bind(library, "curl_slist_append", table.slist_append, missing);
  bind(library, "curl_slist_free_all", table.slist_free_all, missing);
  bind(library, "curl_multi_init", table.multi_init, missing);
  bind(library, "curl_multi_cleanup", table.multi_cleanup, missing);
  bind(library, "curl_multi_add_handle", table.multi_add_handle, missing);
  bind(library, "curl_multi_remove_handle", table.multi_remove_handle, missing);
  bind(library, "curl_multi_perform", table.multi_perform, missing);
  bind(library, "curl_multi_poll", table.multi_poll, missing);
  bind(library, "curl_multi_wakeup", table.multi_wakeup, missing);
  bind(library, "curl_multi_info_read", table.multi_info_read, missing);
  decltype(&::curl_global_init) global_init = nullptr;
  bind(library, "curl_global_init", global_init, missing);
  if (!missing.empty()) return fail(std::string(kCurlSoname) + " lacks " + missing);
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail(std::string(kCurlSoname) + " did not initialise");
  return &table;
}

}  // namespace

Result<const CurlLibrary*> curl_library() {
  static const Result<const CurlLibrary*> loaded = load();
  return loaded;
}

}  // namespace corvane::platform
