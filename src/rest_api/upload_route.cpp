/*
 * Takes one image out of a multipart body, stores it in the media folder of the current output
 * directory and answers with its path and URL. The content is checked before anything touches the
 * disk. The extension comes from the bytes themselves, not from a file name or type the client
 * sent, and the stored name is made from the content and that extension.
 */
#include "rest_api/upload_route.hpp"

#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/atomic_file.hpp"
#include "base/image_sniff.hpp"
#include "flows/flow_text.hpp"
#include "rest_api/content_hash.hpp"
#include "rest_api/error_response.hpp"
#include "rest_api/multipart_form.hpp"
#include "rest_api/rest_api_state.hpp"
#include "state/profile_settings.hpp"
#include "state/worker_state.hpp"
#include "types/json/json.hpp"

namespace corvane {
namespace {

constexpr const char* kReaderError = "Error parsing `multipart/form-data` request";
constexpr const char* kUnsupported =
    "Unsupported file type \u2014 only JPEG, PNG, GIF, and WebP images are allowed (SVG and non-image files are "
    "rejected)";

// A hidden sibling of `path` that no other write of this process uses.
std::filesystem::path temp_sibling(const std::filesystem::path& path) {
  // The process id separates processes and the counter separates writes within one: for "a.png" in
  // process 42 the first is ".a.png.tmp-42-0". It stays in the target's directory because a rename
  // cannot cross file systems.
  static std::atomic<unsigned long> counter{0};
  return path.parent_path() / ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                               std::to_string(counter.fetch_add(1)));
}

// The public URL without its trailing slashes when set, else the bound address.
std::string answer_base_url(const RestContext& context) {
  // A lock that cannot be read counts as no public URL, so the bound address is used.
  auto public_url = context.worker->public_url.read_or(std::nullopt);
  if (public_url) {
    std::string url = *public_url;
    while (url.ends_with('/')) url.pop_back();
    return url;
  }
  return context.api->base_url;
}

}  // namespace

HttpResponse rest_upload_media(const RestContext& context, const HttpRequest& request) {
  auto boundary = multipart_boundary(request.header("content-type").value_or(""));
  if (!boundary) {
    return text_response(400, kPlainTextType, "Invalid `boundary` for `multipart/form-data` request");
  }
  FormField field = find_form_field(request.body, *boundary, "file");
  switch (field.read) {
    case FormFieldRead::broken_walk:
      return make_error_response(400, std::string("Invalid multipart body: ") + kReaderError);
    case FormFieldRead::broken_field:
      return make_error_response(400, std::string("Failed to read file: ") + kReaderError);
    case FormFieldRead::missing:
      return make_error_response_str(400, "Missing `file` field in multipart/form-data");
    case FormFieldRead::found:
      break;
  }
  // A view, so the image is not copied again; `field` and the request must outlive it.
  const std::string_view content = field.content;
  if (content.empty()) return make_error_response_str(400, "Uploaded file is empty");
  if (content.size() > kUploadFileLimit) {
    // The shift turns bytes into MiB for the message: 26214400 >> 20 is 25. A file of exactly the
    // limit is accepted.
    return make_error_response(400, "File too large (max " + std::to_string(kUploadFileLimit >> 20) + " MB)");
  }
  auto extension = sniff_image_extension(content);
  if (!extension) return make_error_response_str(400, kUnsupported);

  // The same image uploaded twice gets the same name, so the second write replaces the file with
  // equal content.
  const std::string name = upload_file_name(content, *extension);
  const auto media = current_output_dir(*context.worker) / "media";
  std::error_code error;
  // A folder that already exists is no error here.
  std::filesystem::create_directories(media, error);
  if (error) return make_error_response(500, "Failed to create media dir: " + error.message());
  const auto path = media / name;
  // The rename puts the file in place whole, so a reader of the media folder does not meet a
  // half-written image.
  if (auto written = write_file_atomic(path, content, 0644, temp_sibling(path)); !written) {
    return make_error_response(500, "Failed to write file: " + written.error());
  }
  nlohmann::json answer{{"filename", name},
                        {"ok", true},
                        {"path", path_text(path)},
                        {"url", answer_base_url(context) + "/media/" + name}};
  return json_response(200, json::write(answer));
}

std::vector<RouteRow> upload_routes() {
  return {{"POST", "/upload", RouteGroup::run_upload, BodyKind::upload, rest_upload_media}};
}

}  // namespace corvane
