// Catalogue entries: the window's image runs.
// Each family compiles in its own file, so no one file instantiates every record's reader and writer.

#include "types/image_command_records.hpp"
#include "types/record_catalog_parts.hpp"

namespace corvane::catalog_parts {

void add_images(std::vector<CatalogEntry>& out) {
  add_both<WhiskRunRequest>(out, "WhiskRunRequest");
  add_both<WhiskBatchRunRequest>(out, "WhiskBatchRunRequest");
  add_both<MultiProfileBatchRunRequest>(out, "MultiProfileBatchRunRequest");
  add_both<ImageRunResult>(out, "ImageRunResult");
  add_both<ImageBatchItem>(out, "ImageBatchItem");
  add_both<ImageBatchResult>(out, "ImageBatchResult");
  add_both<ImageBatchProgress>(out, "ImageBatchProgress");
  add_both<ImageBatchProgressEvent>(out, "ImageBatchProgressEvent");
}

}  // namespace corvane::catalog_parts
