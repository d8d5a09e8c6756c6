#pragma once
// The profile routes (list, create, update, force-release) and the profile browser routes (open, close).

#include <optional>
#include <string>

#include "rest_api/route_table.hpp"
#include "types/json/record.hpp"
#include "types/profile_records.hpp"

namespace corvane {

// Body of POST /api/v1/profiles.
struct RestCreateProfileRequest {
  std::string name;
  std::optional<std::string> proxy;
};

// Body of PUT /api/v1/profiles/:id.
struct RestUpdateProfileRequest {
  std::optional<std::string> name;
  std::optional<RestUpdateProfileFingerprintRequest> fingerprint;
};

HttpResponse rest_list_profiles(const RestContext& context, const HttpRequest& request);
HttpResponse rest_create_profile(const RestContext& context, const HttpRequest& request);
// Changes the name (when not blank) and the fingerprint values sent; updatedAt stays; statuses fixed.
HttpResponse rest_update_profile(const RestContext& context, const HttpRequest& request);
// Drops the profile's browser session record; always tells the window.
HttpResponse rest_force_release_profile(const RestContext& context, const HttpRequest& request);
// Opens a visible browser of the profile on a blank page through the worker's pool.
HttpResponse rest_open_profile_browser(const RestContext& context, const HttpRequest& request);
// Closes the profile's browser, pooled first, else remote; 200 {"ok": closed}.
HttpResponse rest_close_profile_browser(const RestContext& context, const HttpRequest& request);

}  // namespace corvane

CORVANE_RECORD(RestCreateProfileRequest)
CORVANE_RECORD(RestUpdateProfileRequest)
