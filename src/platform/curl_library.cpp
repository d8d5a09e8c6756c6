/*
 * Hands out one table of libcurl function pointers, and only after the global initialisation has
 * succeeded.
 */
#include "platform/curl_library.hpp"

namespace corvane::platform {
namespace {

Result<const CurlLibrary*> load() {
  static const CurlLibrary table{
      &::curl_easy_init,           &::curl_easy_reset,    &::curl_easy_cleanup,  &::curl_easy_perform,
      &::curl_easy_setopt,         &::curl_easy_getinfo,  &::curl_easy_strerror, &::curl_slist_append,
      &::curl_slist_free_all,      &::curl_multi_init,    &::curl_multi_cleanup, &::curl_multi_add_handle,
      &::curl_multi_remove_handle, &::curl_multi_perform, &::curl_multi_poll,    &::curl_multi_wakeup,
      &::curl_multi_info_read,
  };
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail("libcurl did not initialise");
  return &table;
}

}  // namespace

Result<const CurlLibrary*> curl_library() {
  // The static local runs load() once even when several threads call first, and it keeps a failure
  // too, so a failed initialisation is not retried.
  static const Result<const CurlLibrary*> loaded = load();
  return loaded;
}

}  // namespace corvane::platform
