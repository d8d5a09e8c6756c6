/*
 * Maps the flow store's messages and the records of installed flows and backups to JSON keys. Each
 * spec() pairs a key with a member, and the member's C++ type decides what kind of JSON value
 * belongs there. The keys are snake_case and equal the member names, unlike the camelCase keys of
 * the HTTP API records. Several records share key names such as "flows", "warnings" and "version",
 * but each has its own spec, so a change to one does not reach the others.
 */
#include "types/store_records.hpp"

namespace corvane::json {

using namespace corvane;  // NOLINT: record names of this file

// Carries "latest_version" directly, so a list of flows can be shown without loading the versions
// of each one. The cover image is the one field here with an explicit default, no value.
const RecordSpec<StoreFlowSummary>& RecordTraits<StoreFlowSummary>::spec() {
  using R = StoreFlowSummary;
  // Built on the first call and shared from then on, like the other specs below; nothing may
  // depend on it being rebuilt, so the field list must be complete here.
  static const RecordSpec<R> s("StoreFlowSummary",
                               {
                                   field("slug", &R::slug),
                                   field("name", &R::name),
                                   field("description", &R::description),
                                   field("category", &R::category),
                                   field("latest_version", &R::latest_version),
                                   field("updated_at", &R::updated_at),
                                   field("cover_image_url", &R::cover_image_url).or_default(std::nullopt),
                               });
  return s;
}

const RecordSpec<StoreFlowVersion>& RecordTraits<StoreFlowVersion>::spec() {
  using R = StoreFlowVersion;
  static const RecordSpec<R> s("StoreFlowVersion", {
                                                       field("version", &R::version),
                                                       field("changelog", &R::changelog),
                                                       field("published_at", &R::published_at),
                                                   });
  return s;
}

// Differs from the summary in having "versions" where that has "latest_version". Code that needs
// the newest version from a detail must pick it from the versions, and nothing in this spec sorts
// them.
const RecordSpec<StoreFlowDetail>& RecordTraits<StoreFlowDetail>::spec() {
  using R = StoreFlowDetail;
  static const RecordSpec<R> s("StoreFlowDetail",
                               {
                                   field("slug", &R::slug),
                                   field("name", &R::name),
                                   field("description", &R::description),
                                   field("category", &R::category),
                                   field("updated_at", &R::updated_at),
                                   field("versions", &R::versions),
                                   field("cover_image_url", &R::cover_image_url).or_default(std::nullopt),
                               });
  return s;
}

// One flat record per flow: it joins the flow's slug with the number, changelog and publication
// time of a version, so an update can be described without a StoreFlowDetail.
const RecordSpec<FlowUpdateInfo>& RecordTraits<FlowUpdateInfo>::spec() {
  using R = FlowUpdateInfo;
  static const RecordSpec<R> s("FlowUpdateInfo", {
                                                     field("slug", &R::slug),
                                                     field("latest_version", &R::latest_version),
                                                     field("changelog", &R::changelog),
                                                     field("published_at", &R::published_at),
                                                 });
  return s;
}

const RecordSpec<InstalledVersion>& RecordTraits<InstalledVersion>::spec() {
  using R = InstalledVersion;
  static const RecordSpec<R> s("InstalledVersion", {field("slug", &R::slug), field("version", &R::version)});
  return s;
}

// The content sits under a "flows" key, so the body is an object and not a bare array.
// ListResponse uses the same key, but its member is separate and may change on its own.
const RecordSpec<CheckUpdatesRequest>& RecordTraits<CheckUpdatesRequest>::spec() {
  using R = CheckUpdatesRequest;
  static const RecordSpec<R> s("CheckUpdatesRequest", {field("flows", &R::flows)});
  return s;
}

// "hint" defaults to empty text and "node_id" to no value, so a consumer tests the hint for
// emptiness and the node for presence. "code" and "message" have no default here.
const RecordSpec<FlowWarning>& RecordTraits<FlowWarning>::spec() {
  using R = FlowWarning;
  static const RecordSpec<R> s("FlowWarning", {
                                                  field("code", &R::code),
                                                  field("message", &R::message),
                                                  field("hint", &R::hint).or_default(""),
                                                  field("node_id", &R::node_id).or_default(std::nullopt),
                                              });
  return s;
}

// Shares "flow_id", "version" and "installed_at" with ManifestEntry, and adds the slug, the
// modified flag and the warnings. A renamed key among the shared three has to be changed in both
// specs if they are to stay alike.
const RecordSpec<InstalledStoreFlow>& RecordTraits<InstalledStoreFlow>::spec() {
  using R = InstalledStoreFlow;
  static const RecordSpec<R> s("InstalledStoreFlow", {
                                                         field("slug", &R::slug),
                                                         field("flow_id", &R::flow_id),
                                                         field("version", &R::version),
                                                         field("installed_at", &R::installed_at),
                                                         field("locally_modified", &R::locally_modified),
                                                         field("warnings", &R::warnings),
                                                     });
  return s;
}

// The braces in or_default stand for an empty value of the member's own type, so a reply without
// problems to report can be represented without warnings. The "warnings" field of
// InstalledStoreFlow has no such default.
const RecordSpec<WorkerSaveResponse>& RecordTraits<WorkerSaveResponse>::spec() {
  using R = WorkerSaveResponse;
  static const RecordSpec<R> s("WorkerSaveResponse", {field("warnings", &R::warnings).or_default({})});
  return s;
}

const RecordSpec<ValidateResponse>& RecordTraits<ValidateResponse>::spec() {
  using R = ValidateResponse;
  static const RecordSpec<R> s("ValidateResponse", {field("warnings", &R::warnings).or_default({})});
  return s;
}

// Describes a backup without holding it: the flow's contents are not among the keys, and "path" is
// the only link to them.
const RecordSpec<FlowBackup>& RecordTraits<FlowBackup>::spec() {
  using R = FlowBackup;
  static const RecordSpec<R> s("FlowBackup", {
                                                 field("slug", &R::slug),
                                                 field("version", &R::version),
                                                 field("backed_up_at", &R::backed_up_at),
                                                 field("path", &R::path),
                                             });
  return s;
}

// The entry has no slug among its keys, so it does not say by itself which store flow it belongs
// to; that has to come from whatever holds the entry. "source_hash" appears in no other spec here.
const RecordSpec<ManifestEntry>& RecordTraits<ManifestEntry>::spec() {
  using R = ManifestEntry;
  static const RecordSpec<R> s("ManifestEntry", {
                                                    field("flow_id", &R::flow_id),
                                                    field("version", &R::version),
                                                    field("installed_at", &R::installed_at),
                                                    field("source_hash", &R::source_hash),
                                                });
  return s;
}

const RecordSpec<ListResponse>& RecordTraits<ListResponse>::spec() {
  using R = ListResponse;
  static const RecordSpec<R> s("ListResponse", {field("flows", &R::flows)});
  return s;
}

const RecordSpec<CheckUpdatesResponse>& RecordTraits<CheckUpdatesResponse>::spec() {
  using R = CheckUpdatesResponse;
  static const RecordSpec<R> s("CheckUpdatesResponse", {field("updates", &R::updates)});
  return s;
}

// "version" travels beside "flow", not inside it, so code that passes on only the flow member
// loses the version.
const RecordSpec<DownloadResponse>& RecordTraits<DownloadResponse>::spec() {
  using R = DownloadResponse;
  static const RecordSpec<R> s("DownloadResponse", {field("version", &R::version), field("flow", &R::flow)});
  return s;
}

// Has the flow alone. Code that must record which version it received needs DownloadResponse,
// since no version can be read from this type.
const RecordSpec<DownloadPreviewResponse>& RecordTraits<DownloadPreviewResponse>::spec() {
  using R = DownloadPreviewResponse;
  static const RecordSpec<R> s("DownloadResponse", {field("flow", &R::flow)});
  return s;
}

}  // namespace corvane::json
