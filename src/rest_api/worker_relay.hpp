#pragma once
// Relaying a request to the worker and its one-JSON-document answer back: the gateway, the simple run and the
// execution history use it. Failures read as the HTTP client's descriptions ("error sending request for url
// ({url})", "error decoding response body").

#include <atomic>
#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "rest_api/http_types.hpp"
#include "types/profile_records.hpp"

namespace corvane {

struct WorkerState;

inline constexpr const char* kBodyMustBeObject = "Body must be a JSON object";
inline constexpr const char* kDecodingFailed = "error decoding response body";
inline constexpr const char* kAiApiDisabled =
    "AI API is disabled. Enable it in the app: API \xE2\x86\x92 b\xE1\xBA\xADt \"AI API\".";

// Pure. The text of a failed send.
std::string sending_failed_text(const std::string& url);

// Pure. A raw body as a JSON object: empty gives {}; else the reader's message or kBodyMustBeObject.
Result<nlohmann::json> raw_body_object(const std::string& body);

// Pure. Sets the profile's browser keys in `body`, replacing the client's: browser_type; remote_api_url and
// remote_profile_id when set; profile_dir for "cloak" and "chrome-cdp"; headless when the override is set.
void set_profile_keys(nlohmann::json& body, const ProfileEntry& profile);

// Pure. 1 to 128 bytes of ASCII letters, digits, "-" and "_".
bool is_relay_id(std::string_view id);

// The worker's reply as the client's answer, with the flow header kept when asked for.
struct RelayOptions {
  bool keep_flow_header = false;
  // The request's flag (HttpRequest::gone): the call ends once its client has gone.
  std::shared_ptr<const std::atomic<bool>> gone;
};

// A reply body past this many bytes (the run routes' kRunKeptLimit) is not read further.
inline constexpr std::size_t kRelayKeptLimit = 8u << 20;

// Any thread; blocks on the worker without a time limit while the client is there. Sends `method` to the worker
// path (a body: JSON) with the worker client and relays the reply: the worker's status (500 outside 100..999) with
// its JSON re-written in key order, or 502 with the client's description; 502 kRunOutputTooLarge for a body past
// kRelayKeptLimit, 502 kRunOutputBudgetExceeded when the runs at once would hold too much. A client that has gone
// ends the call (its answer is never read).
HttpResponse relay_to_worker(WorkerState& state, const std::string& method, const std::string& path,
                             const std::optional<nlohmann::json>& body, RelayOptions options = {});

}  // namespace corvane
