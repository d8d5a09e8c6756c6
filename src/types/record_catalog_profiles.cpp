// Catalogue entries: profiles, proxies and browsers.
// Each family compiles in its own file, so no one file instantiates every record's reader and writer.

#include "types/profile_records.hpp"
#include "types/record_catalog_parts.hpp"

namespace corvane::catalog_parts {

void add_profiles(std::vector<CatalogEntry>& out) {
  add_both<ProfileFingerprint>(out, "ProfileFingerprint");
  add_both<ProfileEntry>(out, "ProfileEntry");
  add_both<ProxyEntry>(out, "ProxyEntry");
  add_both<RestUpdateProfileFingerprintRequest>(out, "RestUpdateProfileFingerprintRequest");
  add_both<OpenBrowserInfo>(out, "OpenBrowserInfo");
  add_both<OpenProfileBrowserResult>(out, "OpenProfileBrowserResult");
  add_both<CheckRemoteBrowserResult>(out, "CheckRemoteBrowserResult");
  add_both<CloseBrowserWorkerResponse>(out, "CloseBrowserWorkerResponse");
  add_both<OpenRemoteBrowserWorkerRequest>(out, "OpenRemoteBrowserWorkerRequest");
  add_both<CloseRemoteBrowserWorkerRequest>(out, "CloseRemoteBrowserWorkerRequest");
  add_both<CheckRemoteBrowserWorkerRequest>(out, "CheckRemoteBrowserWorkerRequest");
  add_both<BrowserLaunchOptions>(out, "BrowserLaunchOptions");
}

}  // namespace corvane::catalog_parts
