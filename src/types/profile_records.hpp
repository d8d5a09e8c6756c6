#pragma once
// Browser profiles, proxies, fingerprints and the browser records exchanged with the worker and the window.

#include <cstdint>
#include <optional>
#include <string>

#include "types/json/record.hpp"

namespace corvane {

// A profile's presented browser identity; camelCase keys.
struct ProfileFingerprint {
  std::string os;
  std::string timezone;
  std::uint32_t screen_width = 0;
  std::uint32_t screen_height = 0;
  double latitude = 0;
  double longitude = 0;
  std::string locale;
};

// One saved browser profile; camelCase keys. Times are Unix milliseconds.
struct ProfileEntry {
  std::string id;
  std::string name;
  std::string profile_dir;
  std::optional<std::string> proxy;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  std::optional<ProfileFingerprint> fingerprint;
  std::optional<bool> headless_override;
  std::string browser_type = "adspower";
  std::optional<std::string> proxy_id;
  std::optional<std::string> remote_profile_id;
  std::optional<std::string> remote_api_url;
};

// One saved proxy; camelCase keys.
struct ProxyEntry {
  std::string id;
  std::string name;
  std::string server;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::string protocol;
  std::optional<std::string> notes;
  std::uint64_t created_at = 0;
};

// The fingerprint part of the HTTP API's profile update body; every key optional.
struct RestUpdateProfileFingerprintRequest {
  std::optional<std::string> locale;
  std::optional<std::string> timezone;
  std::optional<std::string> os;
  std::optional<std::uint32_t> screen_width;
  std::optional<std::uint32_t> screen_height;
  std::optional<double> latitude;
  std::optional<double> longitude;
};

// One browser open in the worker; read with camelCase or three snake_case aliases, written camelCase.
struct OpenBrowserInfo {
  std::string profile_id;
  std::string browser_type;
  bool headless = false;
  std::uint32_t tabs = 0;
  std::uint32_t busy = 0;
  std::uint32_t agent_tabs = 0;
};

// Answer of opening a profile's browser.
struct OpenProfileBrowserResult {
  std::string session_id;
  std::optional<std::string> tab_id;
};

// A remote-browser check, read from the worker and passed to the window.
struct CheckRemoteBrowserResult {
  bool ok = false;
  std::optional<std::string> url;
  std::optional<std::string> title;
  std::optional<std::string> screenshot;
  std::optional<std::string> error;
};

// The worker's reply to closing a remote browser.
struct CloseBrowserWorkerResponse {
  bool ok = false;
};

// Body of POST "/open-remote-browser"; snake_case keys.
struct OpenRemoteBrowserWorkerRequest {
  std::string session_id;
  std::string ws_endpoint;
  std::optional<std::string> profile_dir;
  std::optional<std::string> browser_type;
  std::optional<std::string> remote_profile_id;
  std::optional<std::string> proxy;
};

// Body of POST "/close-remote-browser".
struct CloseRemoteBrowserWorkerRequest {
  std::string session_id;
};

// Body of POST "/check-remote-browser".
struct CheckRemoteBrowserWorkerRequest {
  std::string ws_endpoint;
};

// The launch settings of one profile as the worker gets them; snake_case keys.
struct BrowserLaunchOptions {
  std::string profile_dir;
  std::optional<std::string> proxy;
  bool headless = false;
  std::string browser_type;
  std::optional<std::string> remote_api_url;
  std::optional<std::string> remote_profile_id;
  std::optional<std::string> locale;
};

}  // namespace corvane

CORVANE_RECORD(ProfileFingerprint)
CORVANE_RECORD(ProfileEntry)
CORVANE_RECORD(ProxyEntry)
CORVANE_RECORD(RestUpdateProfileFingerprintRequest)
CORVANE_RECORD(OpenBrowserInfo)
CORVANE_RECORD(OpenProfileBrowserResult)
CORVANE_RECORD(CheckRemoteBrowserResult)
CORVANE_RECORD(CloseBrowserWorkerResponse)
CORVANE_RECORD(OpenRemoteBrowserWorkerRequest)
CORVANE_RECORD(CloseRemoteBrowserWorkerRequest)
CORVANE_RECORD(CheckRemoteBrowserWorkerRequest)
CORVANE_RECORD(BrowserLaunchOptions)
