/*
 * Holds plain data for image runs: requests coming in, results going out and the progress payload
 * of a batch. In the requests, optional members keep "not given" apart from an empty string or a
 * zero. In the results, ids and paths are plain strings, so a missing one can only appear as empty
 * text. The record macro at the end goes with the key tables in the matching source file, so a new
 * struct needs both.
 */
#pragma once
// Arguments and results of the image-run commands and the "image-batch-progress" payload; camelCase keys.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "types/json/record.hpp"

namespace corvane {

// Argument "request" of run_image_workflow.
struct WhiskRunRequest {
  std::optional<std::string> workflow_id;
  std::string prompt;
  std::optional<std::string> style_hint;
  // Null reads as no value, which differs from an explicit 0; the u64 codec refuses negative and
  // fractional numbers.
  std::optional<std::uint64_t> manual_login_timeout_sec;
  std::optional<std::string> save_dir;
  std::optional<std::string> profile_id;
  std::optional<std::string> reference_image_path;
  std::optional<std::string> reference_title_image_path;
  std::optional<std::string> reference_scene_image_path;
  std::optional<std::string> reference_style_image_path;
};

// Argument "request" of run_image_workflow_batch and run_image_workflow_batch_live.
struct WhiskBatchRunRequest {
  std::optional<std::string> workflow_id;
  std::vector<std::string> prompts;
  std::optional<std::string> style_hint;
  std::optional<std::uint64_t> manual_login_timeout_sec;
  std::optional<std::string> save_dir;
  std::optional<std::string> profile_id;
  std::optional<std::string> reference_image_path;
  std::optional<std::string> reference_title_image_path;
  std::optional<std::string> reference_scene_image_path;
  std::optional<std::string> reference_style_image_path;
};

// Argument "request" of run_image_workflow_batch_multi_profile_live.
struct MultiProfileBatchRunRequest {
  std::optional<std::string> workflow_id;
  std::vector<std::string> prompts;
  std::optional<std::string> style_hint;
  std::optional<std::uint64_t> manual_login_timeout_sec;
  std::optional<std::string> save_dir;
  // Has no optional wrapper, so "no profiles given" is just an empty vector, not a state of its
  // own.
  std::vector<std::string> profile_ids;
  std::optional<std::string> reference_image_path;
  std::optional<std::string> reference_title_image_path;
  std::optional<std::string> reference_scene_image_path;
  std::optional<std::string> reference_style_image_path;
};

struct ImageRunResult {
  std::string task_id;
  std::string status;
  std::string workflow_id;
  std::string prompt;
  std::string image_path;
  std::string preview_data_url;
  std::vector<std::string> logs;
  std::optional<std::string> error;
};

struct ImageBatchItem {
  // Without the initialiser a default-built item would hold an indeterminate number.
  std::uint64_t index = 0;
  std::string task_id;
  std::string status;
  std::string workflow_id;
  std::string prompt;
  std::string image_path;
  std::string preview_data_url;
  std::vector<std::string> logs;
  std::optional<std::string> error;
};

struct ImageBatchResult {
  std::string batch_id;
  std::string workflow_id;
  std::vector<ImageBatchItem> results;
};

struct ImageBatchProgress {
  std::string stage;
  std::string detail;
  std::string status;
  // Optional because 0 is a value of its own; test has_value() instead of comparing with zero.
  std::optional<std::uint64_t> index;
  std::optional<std::string> prompt;
  std::string workflow_id;
  std::string profile_dir;
};

// Payload of "image-batch-progress": "event" is "item", "progress", "complete" or "error".
struct ImageBatchProgressEvent {
  // Tells which members below carry data: "item" goes with item, "progress" with progress,
  // "complete" with the two ids and "error" with detail. The struct doesn't enforce this; the
  // factory functions below set matching pairs.
  std::string event;
  std::optional<ImageBatchItem> item;
  std::optional<ImageBatchProgress> progress;
  std::optional<std::string> batch_id;
  std::optional<std::string> workflow_id;
  std::optional<std::string> detail;
};

ImageBatchProgressEvent item_progress_event(ImageBatchItem item);
ImageBatchProgressEvent progress_progress_event(ImageBatchProgress progress);
ImageBatchProgressEvent complete_progress_event(std::string batch_id, std::string workflow_id);
ImageBatchProgressEvent error_progress_event(std::string detail);

}  // namespace corvane

CORVANE_RECORD(WhiskRunRequest)
CORVANE_RECORD(WhiskBatchRunRequest)
CORVANE_RECORD(MultiProfileBatchRunRequest)
CORVANE_RECORD(ImageRunResult)
CORVANE_RECORD(ImageBatchItem)
CORVANE_RECORD(ImageBatchResult)
CORVANE_RECORD(ImageBatchProgress)
CORVANE_RECORD(ImageBatchProgressEvent)
