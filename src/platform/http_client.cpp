/*
 * Runs HTTP requests one at a time on a libcurl easy handle that the client creates on first use
 * and keeps, so that later requests can reuse its connections. send() and stream() point a
 * Transfer at the place the body goes; perform() then sets the options afresh, runs the transfer
 * and turns the outcome into a Status. Meanwhile libcurl calls the on_ functions, which read that
 * Transfer and mark in it why they stopped. With a cancel token the easy handle runs on a private
 * multi handle, which another thread can wake.
 */
#include "platform/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "base/text.hpp"

namespace corvane::platform {
namespace {

// libcurl's one global initialisation, on the first call (any thread; the others wait for it).
Status curl_initialised() {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) return fail("libcurl did not initialise");
  return {};
}

// Owns the request's header lines. libcurl keeps only the pointer it is given, so the list must
// live until the transfer ends; a copy would free it twice.
struct HeaderList {
  curl_slist* head = nullptr;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(head); }
  void add(const std::string& line) { head = curl_slist_append(head, line.c_str()); }
};

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// State shared with libcurl's callbacks during one transfer.
struct Transfer {
  CURL* curl = nullptr;
  // stream() sets this and leaves body and headers null; send() does the reverse. on_body tells
  // the two apart by body.
  const HttpClient::ChunkHandler* on_chunk = nullptr;
  std::string* body = nullptr;
  HttpHeaders* headers = nullptr;
  const std::function<void(long)>* on_head = nullptr;
  const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>* on_progress = nullptr;
  const std::function<Status(std::string_view, std::uint16_t)>* before_sending = nullptr;
  const std::function<bool()>* abort_if = nullptr;
  std::size_t max_body = 0;
  std::string refused;  // the text of before_sending's error
  std::uint64_t received = 0;
  bool stopped_by_caller = false;
  bool aborted = false;
  bool too_large = false;
};

int on_transfer_info(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (!(*transfer.abort_if)()) return 0;
  // The non-zero return makes libcurl end the transfer; this mark lets perform() report a cancel
  // instead of libcurl's error.
  transfer.aborted = true;
  return 1;
}

// libcurl calls this once the connection stands but before the request goes out on it.
int on_connected(void* user, char* server_ip, char*, int server_port, int) {
  auto& transfer = *static_cast<Transfer*>(user);
  auto allowed = (*transfer.before_sending)(server_ip ? server_ip : "", static_cast<std::uint16_t>(server_port));
  if (allowed) return CURL_PREREQFUNC_OK;
  // perform() recognises a refusal by non-empty text, so an error without text gets a default one.
  transfer.refused = allowed.error().empty() ? std::string("request refused") : allowed.error();
  return CURL_PREREQFUNC_ABORT;
}

std::optional<std::uint64_t> content_length(const Transfer& transfer) {
  curl_off_t length = -1;
  const CURLcode read = curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // libcurl reports -1 when the length is unknown, while 0 is a real length and is passed on.
  if (read != CURLE_OK || length < 0) return std::nullopt;
  return static_cast<std::uint64_t>(length);
}

void report_progress(Transfer& transfer, std::size_t bytes) {
  if (!transfer.on_progress) return;
  transfer.received += bytes;
  (*transfer.on_progress)(transfer.received, content_length(transfer));
}

constexpr long kStreamBufferBytes = 256L * 1024;

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (transfer.body) {
    // Subtracting from the limit avoids the overflow an addition could have, and the difference
    // cannot wrap because the body never grows past the limit. With a limit of 10 and 7 bytes
    // held, a piece of 3 fits and a piece of 4 ends the call. Zero means no limit.
    if (transfer.max_body && bytes > transfer.max_body - transfer.body->size()) {
      transfer.too_large = true;
      return CURL_WRITEFUNC_ERROR;
    }
    transfer.body->append(data, bytes);
    report_progress(transfer, bytes);
    return bytes;
  }
  long status = 0;
  curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
  if (!(*transfer.on_chunk)(status, std::string_view(data, bytes))) {
    // The return below surfaces as a write error; this mark lets perform() count it as success.
    transfer.stopped_by_caller = true;
    return CURL_WRITEFUNC_ERROR;
  }
  report_progress(transfer, bytes);
  return bytes;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  std::string_view line(data, bytes);
  if ((transfer.on_head || transfer.on_progress) && (line == "\r\n" || line == "\n")) {
    long status = 0;
    curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) {  // interim 1xx heads are not the reply
      if (transfer.on_head) (*transfer.on_head)(status);
      if (transfer.on_progress) {
        transfer.received = 0;
        (*transfer.on_progress)(0, content_length(transfer));
      }
    }
  }
  if (!transfer.headers) return bytes;
  if (line.starts_with("HTTP/")) {
    transfer.headers->clear();  // a new reply (after a redirect or an interim answer)
    return bytes;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    // "Content-Type: text/html\r\n" is stored as "content-type" and "text/html". The split is at
    // the first colon, so a value may contain more of them.
    transfer.headers->emplace_back(ascii_lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return bytes;
}

}  // namespace

// Ties the running multi handle to the token under the token's mutex. cancel() uses the handle
// under the same mutex, so after detach() no other thread can touch it and it may be freed.
struct HttpCancelAccess {
  // False when the token was cancelled before the transfer could be attached.
  static bool attach(HttpCancel& cancel, CURLM* multi) {
    std::lock_guard<std::mutex> held(cancel.mutex_);
    // cancel() sets its flag before taking the mutex: an earlier cancel is seen here, and a later
    // one finds multi_ and wakes it.
    if (cancel.cancelled()) return false;
    cancel.multi_ = multi;
    return true;
  }
  static void detach(HttpCancel& cancel) {
    std::lock_guard<std::mutex> held(cancel.mutex_);
    cancel.multi_ = nullptr;
  }
};

void HttpCancel::cancel() {
  cancelled_.store(true);
  std::lock_guard<std::mutex> held(mutex_);
  // Unlike the other multi calls, this one may come from another thread. If no poll is waiting,
  // the next one returns at once, so the wake is not lost.
  if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

struct HttpClient::Handle {
  CURL* curl = nullptr;
  // libcurl writes here through a stored pointer. Living on the heap beside the easy handle, the
  // buffer keeps its address when the client is moved.
  char error[CURL_ERROR_SIZE] = {};
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The comparison is exact and the stored names are lower case, so "ETag" finds nothing where
    // "etag" does.
    if (key == name) return value;
  }
  return std::nullopt;
}

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {}
// The destructor and moves are defined here because unique_ptr needs the complete Handle to delete
// it.
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

namespace {

// The easy handle's transfer on a multi handle of its own, so that cancel() can wake the wait and the transfer
// can be dropped in the middle; dropping it unfinished closes its connection.
CURLcode perform_cancellable(CURL* curl, HttpCancel& cancel) {
  CURLM* multi = curl_multi_init();
  if (!multi) return CURLE_OUT_OF_MEMORY;
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  CURLcode code = CURLE_OK;
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
    curl_multi_cleanup(multi);
    return CURLE_OUT_OF_MEMORY;
  }
  // For a token already cancelled the loop is skipped and code stays CURLE_OK; perform() learns of
  // the cancel from the token, not from code.
  if (HttpCancelAccess::attach(cancel, multi)) {
    for (;;) {
      if (cancel.cancelled()) break;
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        code = CURLE_RECV_ERROR;
        break;
      }
      if (!running) {
        int left = 0;
        // The multi interface gives the transfer's own result only through this message queue.
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
          if (message->msg == CURLMSG_DONE && message->easy_handle == curl) code = message->data.result;
        }
        break;
      }
      // Sleeps until a socket is ready, cancel() wakes it or at most 1000 ms pass; the token is
      // then checked before more work.
      if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
        code = CURLE_RECV_ERROR;
        break;
      }
    }
    HttpCancelAccess::detach(cancel);
  }
  // The easy handle outlives this call, so it must leave the multi handle before that is freed.
  curl_multi_remove_handle(multi, curl);
  curl_multi_cleanup(multi);
  return code;
}

Status perform(CURL* curl, char* error_buffer, const HttpClientOptions& options, const HttpRequest& request,
               Transfer& transfer) {
  // The handle still holds pointers to the previous call's locals, such as its headers and
  // Transfer. The reset drops them with the other options but keeps open connections.
  curl_easy_reset(curl);
  error_buffer[0] = '\0';
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for name lookup time limits, which do not suit a program with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  // "*" matches every host, which overrides the proxy variables libcurl would otherwise read from
  // the environment.
  if (!options.use_environment_proxy) curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  if (!options.ca_file.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
    // Drops the default certificate folder too, so that only the authorities in ca_file count.
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }

  // A non-zero request limit wins: with 5000 ms in the client, a request's 0 keeps 5000 and its
  // 200 gives 200.
  const auto connect = request.connect_timeout.count() ? request.connect_timeout : options.connect_timeout;
  const auto total = request.total_timeout.count() ? request.total_timeout : options.total_timeout;
  if (connect.count()) curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
  if (total.count()) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));

  HeaderList headers;
  for (const auto& [name, value] : options.default_headers) headers.add(fmt::format("{}: {}", name, value));
  // libcurl sends "Name;" as a header without a value, whereas "Name:" would remove the header.
  for (const auto& name : options.empty_headers) headers.add(name + ";");
  for (const auto& [name, value] : request.headers) headers.add(fmt::format("{}: {}", name, value));
  const bool carries_body = request.method != "GET" && request.method != "HEAD";
  if (carries_body) {
    // libcurl's default form type is never ours; an empty one drops the header.
    headers.add(request.content_type.empty() ? "Content-Type:" : "Content-Type: " + request.content_type);
    headers.add("Expect:");  // no 100-continue round trip before the body
  }

  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    // This changes only the method word; the post fields set below are what make libcurl send a
    // body.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (carries_body) {
    // A body-less POST still says Content-Length: 0, so the server does not wait for one.
    const char* data = request.body ? request.body->data() : "";
    const auto size = request.body ? request.body->size() : 0;
    // With an explicit size the body may contain zero bytes. libcurl does not copy the data, so
    // request.body must stay unchanged until the transfer ends.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, data);
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.head);

  transfer.curl = curl;
  if (request.on_head) transfer.on_head = &request.on_head;
  if (request.on_progress) transfer.on_progress = &request.on_progress;
  // A streamed reply is read in large pieces: fewer reads and fewer calls into the caller.
  if (transfer.on_chunk) curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kStreamBufferBytes);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  if (request.abort_if) {
    transfer.abort_if = &request.abort_if;
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_transfer_info);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // Progress calls are off by default; without this line abort_if would not be asked.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }
  transfer.max_body = request.max_body_bytes;
  if (options.before_sending) {
    transfer.before_sending = &options.before_sending;
    // Fails when the libcurl in use does not know the option, rather than sending unchecked.
    if (curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, on_connected) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer) != CURLE_OK) {
      return fail("this libcurl cannot check a connection before sending");
    }
  }

  CURLcode code = request.cancel ? perform_cancellable(curl, *request.cancel) : curl_easy_perform(curl);
  // The marks are read before code, which shows a stop by a callback only as a general error.
  // Cancelling comes first, so a transfer that finished just before the cancel is still reported
  // as cancelled.
  if ((request.cancel && request.cancel->cancelled()) || transfer.aborted) return fail(kHttpCancelledText);
  if (transfer.too_large) return fail(kHttpBodyTooLarge);
  if (!transfer.refused.empty()) return fail(transfer.refused);
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && transfer.stopped_by_caller)) return {};
  std::string text = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
  return fail(text);
}

}  // namespace

Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
  if (auto ready = curl_initialised(); !ready) return fail(ready.error());
  // handle_ is null before the first request and after the client was moved from; either way it is
  // made here.
  if (!handle_) handle_ = std::make_unique<Handle>();
  if (!handle_->curl) handle_->curl = curl_easy_init();
  if (!handle_->curl) return fail("cannot create an HTTP handle");
  HttpResponse response;
  Transfer transfer;
  transfer.body = &response.body;
  transfer.headers = &response.headers;
  auto done = perform(handle_->curl, handle_->error, options_, request, transfer);
  if (!done) return fail(done.error());
  curl_easy_getinfo(handle_->curl, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

Result<long> HttpClient::stream(const HttpRequest& request, const ChunkHandler& on_chunk) {
  if (auto ready = curl_initialised(); !ready) return fail(ready.error());
  if (!handle_) handle_ = std::make_unique<Handle>();
  if (!handle_->curl) handle_->curl = curl_easy_init();
  if (!handle_->curl) return fail("cannot create an HTTP handle");
  Transfer transfer;
  transfer.on_chunk = &on_chunk;
  auto done = perform(handle_->curl, handle_->error, options_, request, transfer);
  if (!done) return fail(done.error());
  long status = 0;
  curl_easy_getinfo(handle_->curl, CURLINFO_RESPONSE_CODE, &status);
  // Also reached when on_chunk ended the transfer early, since perform() reports that as success.
  return status;
}

Result<HttpResponse> HttpClient::get(const std::string& url) {
  HttpRequest request;
  request.url = url;
  return send(request);
}

Result<HttpResponse> HttpClient::post_json(const std::string& url, std::string body) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.body = std::move(body);
  request.content_type = kJsonContentType;
  return send(request);
}

}  // namespace corvane::platform
