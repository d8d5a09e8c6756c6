// The two URL schemes of the window: the embedded front end (and the bridge's address) and the asset protocol for
// local files.

#include <libsoup/soup.h>

#include <cstdio>

#include "base/granted_paths.hpp"
#include "shell/gtk_shell_impl.hpp"
#include "shell/gtk_span_stream.hpp"
#include "shell/local_files.hpp"

namespace corvane {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Takes the stream.
void finish_with_stream(WebKitURISchemeRequest* request, int status, GInputStream* stream, gint64 size,
                        const std::string& content_type, const Headers& headers) {
  // The response takes its own reference to the stream, so the one handed in is dropped right
  // after. The size tells the page how many bytes to expect.
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* extra = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(extra, "Content-Type", content_type.c_str());
  // Append keeps repeated names, so a caller that passes its own Content-Type here would send that
  // header twice.
  for (const auto& [name, value] : headers) soup_message_headers_append(extra, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, extra);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

void finish_scheme_request(WebKitURISchemeRequest* request, int status, std::string bytes,
                           const std::string& content_type, const Headers& headers) {
  // The size is read before the move below, which leaves the string with unspecified contents.
  auto size = static_cast<gint64>(bytes.size());
  // WebKit reads the body after this function has returned, so the text moves to the heap without
  // a copy. The free function deletes the string when the last reference to the GBytes goes.
  auto* heap = new std::string(std::move(bytes));
  GBytes* data = g_bytes_new_with_free_func(
      heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  g_bytes_unref(data);
  finish_with_stream(request, status, stream, size, content_type, headers);
}

// Decides in a fixed order: foreign origin, bridge path, embedded asset. Each branch finishes the
// request once or hands it on.
void GtkShell::on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (origin_kind_of(uri) != OriginKind::local) {
    finish_scheme_request(request, 404, "Not found", "text/plain");
    return;
  }
  // The bridge's address is tested before the asset lookup, and from here on_bridge_request is the
  // one that must finish the request.
  if (std::string_view(webkit_uri_scheme_request_get_path(request)) == kBridgePath) {
    self->on_bridge_request(request);
    return;
  }
  auto served = serve_asset(self->context_.assets, webkit_uri_scheme_request_get_path(request));
  // The result has two layers: an error means the lookup itself failed and gives 500, while an
  // empty optional means there is no such asset and gives 404.
  if (!served) {
    std::fprintf(stderr, "asset %s: %s\n", webkit_uri_scheme_request_get_path(request), served.error().c_str());
    finish_scheme_request(request, 500, served.error(), "text/plain");
    return;
  }
  if (!served->has_value()) {
    finish_scheme_request(request, 404, "Not found", "text/plain");
    return;
  }
  Headers headers;
  // The prefix test also matches a type with parameters, such as "text/html; charset=utf-8". Other
  // types go out without the policy header.
  if ((*served)->content_type.starts_with("text/html")) {
    headers.emplace_back("Content-Security-Policy", std::string(kPageContentPolicy));
  }
  finish_scheme_request(request, 200, std::move((*served)->bytes), (*served)->content_type, headers);
}

void GtkShell::on_local_file_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  std::string range;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* value = soup_message_headers_get_one(headers, "Range")) range = value;
  }
  AssetScope scope{self->asset_roots_, {self->app_data_}, [](const std::filesystem::path& path) {
                     return check_dialog_path(path).has_value();
                   }};
  // The hook is optional. It is asked again on each request, so folders that became private since
  // the last one count at once.
  if (self->asset_private_folders_) {
    for (auto& folder : self->asset_private_folders_()) scope.private_folders.push_back(std::move(folder));
  }
  auto answer = open_local_file(scope, webkit_uri_scheme_request_get_path(request), range);
  if (!answer) {
    std::fprintf(stderr, "%s\n", answer.error().c_str());
    // The refusal carries the origin header too, so that a fetch from the window's page can read
    // the status and the reason.
    finish_scheme_request(request, 403, answer.error(), "text/plain",
                          {{"Access-Control-Allow-Origin", std::string(kAppOrigin)}});
    return;
  }
  // The window's own pages may read what they may show (fetch as well as img and video).
  Headers headers{{"Accept-Ranges", "bytes"}, {"Access-Control-Allow-Origin", std::string(kAppOrigin)}};
  if (!answer->content_range.empty()) headers.emplace_back("Content-Range", answer->content_range);
  // The file moves into the stream, and the length doubles as the response size: a span of 100
  // bytes at offset 500 is announced as 100 bytes.
  GInputStream* stream = span_stream_new(std::move(answer->file), answer->offset, answer->length);
  finish_with_stream(request, answer->status, stream, static_cast<gint64>(answer->length), answer->content_type,
                     headers);
}

}  // namespace corvane
