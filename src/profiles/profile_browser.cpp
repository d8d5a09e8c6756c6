#include "profiles/profile_browser.hpp"

#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>

#include "profiles/browser_notice.hpp"
#include "profiles/browser_sessions.hpp"
#include "profiles/pooled_browser.hpp"
#include "state/state_parts.hpp"
#include "state/url_guard.hpp"
#include "types/json/json.hpp"

namespace corvane {
namespace {

using Json = nlohmann::json;

constexpr std::uint16_t kDefaultHttpsPort = 443;

platform::IpAddress address_of(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return static_cast<platform::Ipv4Address>(ntohl(v4->sin_addr.s_addr));
  }
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
  platform::Ipv6Address groups{};
  for (std::size_t i = 0; i < groups.size(); ++i) {
    groups[i] = static_cast<std::uint16_t>(v6->sin6_addr.s6_addr[2 * i] << 8 | v6->sin6_addr.s6_addr[2 * i + 1]);
  }
  return groups;
}

}  // namespace

HostResolver system_host_resolver() {
  return [](const std::string& host, std::uint16_t port) -> Result<std::vector<platform::IpAddress>> {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int code = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (code != 0) return fail(std::string(::gai_strerror(code)));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
    std::vector<platform::IpAddress> addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
      if (entry->ai_family == AF_INET || entry->ai_family == AF_INET6) addresses.push_back(address_of(entry->ai_addr));
    }
    return addresses;
  };
}

Status check_page_host_addresses(const std::string& url, const HostResolver& resolve) {
  if (url == "about:blank") return {};
  auto parsed = platform::parse_url(url);
  if (!parsed || !parsed->host) return {};
  const auto& host = *parsed->host;
  if (host.ip()) return {};
  const std::string name = platform::serialize_host(host);
  auto addresses = resolve(name, parsed->port.value_or(kDefaultHttpsPort));
  if (!addresses) return fail(fmt::format("Không phân giải được host {}: {}", name, addresses.error()));
  for (const auto& address : *addresses) {
    if (is_private_ip(address)) return fail("Không cho phép mở URL trỏ vào địa chỉ nội bộ: " + url);
  }
  return {};
}

Result<OpenProfileBrowserResult> open_profile_browser(WorkerState& state, BrowserWorker& worker, Emitter& emitter,
                                                      const HostResolver& resolve, const std::string& profile_id,
                                                      const std::optional<std::string>& url,
                                                      std::optional<bool> dedicated) {
  auto page = validate_external_page_url(url);
  if (!page) return fail(page.error());
  if (*page) {
    if (auto checked = check_page_host_addresses(**page, resolve); !checked) return fail(checked.error());
  }
  auto opened = open_pooled_profile_browser(state, worker, profile_id, *page, dedicated.value_or(false), true);
  if (!opened) return fail(opened.error());
  notify_browser_sessions_changed(state, emitter);
  return opened;
}

Result<bool> close_profile_browser(WorkerState& state, BrowserWorker& worker, Emitter& emitter,
                                   const std::string& session_id) {
  const std::string base = worker.base_url();
  auto pool = worker.post_json(base + "/runner/agent/close-browser", Json{{"profile_id", session_id}}.dump());
  if (!pool) return fail("Failed to close profile browser: " + pool.error());
  bool closed = false;
  if (pool->ok_status()) {
    auto parsed = json::parse(pool->body);
    const Json reply = parsed ? *parsed : Json();
    if (auto runs = busy_run_count(reply)) {
      return fail(fmt::format("Không đóng: còn {} flow đang chạy trên browser này. Dừng chúng trước.", *runs));
    }
    closed = reply.is_object() && reply.contains("ok") && reply["ok"] == true;
  }
  if (!closed) {
    const auto body = json::write(CloseRemoteBrowserWorkerRequest{.session_id = session_id});
    if (auto remote = worker.post_json(base + "/close-remote-browser", body)) {
      if (auto decoded = json::read<CloseBrowserWorkerResponse>(remote->body)) closed = decoded->ok;
    }
  }
  if (closed) {
    if (auto removed = remove_browser_session(session_part(state), session_id); !removed) return fail(removed.error());
  }
  notify_browser_sessions_changed(state, emitter);
  return closed;
}

}  // namespace corvane
