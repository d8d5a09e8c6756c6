#include "platform/curl_library.hpp"

#include <string>

#include "platform/loaded_library.hpp"

namespace corvane::platform {
namespace {

// The library's run-time name: the ABI the headers we build against describe.
constexpr const char* kCurlSoname = "libcurl.so.4";

Result<const CurlLibrary*> load() {
  auto library = LoadedLibrary::open(kCurlSoname);
  if (!library) return fail(library.error());
  static CurlLibrary table;
  library->bind("curl_easy_init", table.easy_init);
  library->bind("curl_easy_reset", table.easy_reset);
  library->bind("curl_easy_cleanup", table.easy_cleanup);
  library->bind("curl_easy_perform", table.easy_perform);
  library->bind("curl_easy_setopt", table.easy_setopt);
  library->bind("curl_easy_getinfo", table.easy_getinfo);
  library->bind("curl_easy_strerror", table.easy_strerror);
  library->bind("curl_slist_append", table.slist_append);
  library->bind("curl_slist_free_all", table.slist_free_all);
  library->bind("curl_multi_init", table.multi_init);
  library->bind("curl_multi_cleanup", table.multi_cleanup);
  library->bind("curl_multi_add_handle", table.multi_add_handle);
  library->bind("curl_multi_remove_handle", table.multi_remove_handle);
  library->bind("curl_multi_perform", table.multi_perform);
  library->bind("curl_multi_poll", table.multi_poll);
  library->bind("curl_multi_wakeup", table.multi_wakeup);
  library->bind("curl_multi_info_read", table.multi_info_read);
  decltype(&::curl_global_init) global_init = nullptr;
  library->bind("curl_global_init", global_init);
  if (auto bound = library->complete(); !bound) return fail(bound.error());
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail(std::string(kCurlSoname) + " did not initialise");
  return &table;
}

}  // namespace

Result<const CurlLibrary*> curl_library() {
  static const Result<const CurlLibrary*> loaded = load();
  return loaded;
}

}  // namespace corvane::platform
