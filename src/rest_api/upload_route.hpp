#pragma once
// POST /upload: one image stored in the media folder under the name of its content.

#include "rest_api/route_table.hpp"

namespace corvane {

// Checks in this order: the multipart boundary, the parts up to the first named "file", empty, over 25 MiB, the
// image sniff; then the media folder and the write (a temporary sibling renamed over the name).
HttpResponse rest_upload_media(const RestContext& context, const HttpRequest& request);

}  // namespace corvane
