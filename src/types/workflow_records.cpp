/*
 * Maps the workflow structs to camelCase JSON keys, so that `step_type` travels as "stepType". Two
 * families sit side by side: the stored definition with its steps, which the transfer file wraps
 * whole, and the save requests, whose members are mostly optional. The definition tables give
 * defaults to many fields, whereas the request tables give almost none. Each spec is a
 * function-local static, built once on first use and handed out by reference.
 */
#include "types/workflow_records.hpp"

namespace corvane::json {

using corvane::SaveWorkflowRequest;
using corvane::SaveWorkflowStepRequest;
using corvane::WorkflowDefinition;
using corvane::WorkflowStep;
using corvane::WorkflowTransferFile;

const RecordSpec<WorkflowStep>& RecordTraits<WorkflowStep>::spec() {
  using R = WorkflowStep;
  // The defaults repeat the member initialisers in the struct: `enabled` is true in both places.
  // Change them together, or a step made in code and one read from JSON could start out different.
  // `value` and `outputVar` default to an empty optional.
  static const RecordSpec<R> s("WorkflowStep", {
                                                   field("id", &R::id),
                                                   field("stepType", &R::step_type),
                                                   field("label", &R::label),
                                                   field("enabled", &R::enabled).or_default(true),
                                                   field("value", &R::value).or_default(std::nullopt),
                                                   field("outputVar", &R::output_var).or_default(std::nullopt),
                                               });
  return s;
}

const RecordSpec<WorkflowDefinition>& RecordTraits<WorkflowDefinition>::spec() {
  using R = WorkflowDefinition;
  // "id" and "workflowId" are separate keys for separate members, so one can't stand in for the
  // other. The identifying fields, from "id" to "status", carry no default. As in the struct,
  // `enabled` defaults to true and `editable` to false, and `steps` to an empty list.
  static const RecordSpec<R> s("WorkflowDefinition",
                               {
                                   field("id", &R::id),
                                   field("name", &R::name),
                                   field("workflowId", &R::workflow_id),
                                   field("provider", &R::provider),
                                   field("mediaType", &R::media_type),
                                   field("status", &R::status),
                                   field("enabled", &R::enabled).or_default(true),
                                   field("editable", &R::editable).or_default(false),
                                   field("promptPrefix", &R::prompt_prefix).or_default(std::nullopt),
                                   field("promptSuffix", &R::prompt_suffix).or_default(std::nullopt),
                                   field("defaultStyleHint", &R::default_style_hint).or_default(std::nullopt),
                                   field("steps", &R::steps).or_default({}),
                               });
  return s;
}

const RecordSpec<WorkflowTransferFile>& RecordTraits<WorkflowTransferFile>::spec() {
  using R = WorkflowTransferFile;
  // The workflow is nested under its own key and goes through the WorkflowDefinition table, so a
  // key changed there also changes the export file. `version` has no default here, although the
  // struct starts it at 1.
  static const RecordSpec<R> s("WorkflowTransferFile", {
                                                           field("version", &R::version),
                                                           field("exportedAt", &R::exported_at),
                                                           field("workflow", &R::workflow),
                                                       });
  return s;
}

const RecordSpec<SaveWorkflowStepRequest>& RecordTraits<SaveWorkflowStepRequest>::spec() {
  using R = SaveWorkflowStepRequest;
  // `enabled` is an optional bool here, so the struct can hold "not given" apart from false; the
  // plain bool of WorkflowStep can't. `outputVar` is the one field with an explicit default.
  static const RecordSpec<R> s("SaveWorkflowStepRequest",
                               {
                                   field("id", &R::id),
                                   field("stepType", &R::step_type),
                                   field("label", &R::label),
                                   field("enabled", &R::enabled),
                                   field("value", &R::value),
                                   field("outputVar", &R::output_var).or_default(std::nullopt),
                               });
  return s;
}

const RecordSpec<SaveWorkflowRequest>& RecordTraits<SaveWorkflowRequest>::spec() {
  using R = SaveWorkflowRequest;
  // There is no "status" or "editable" key, because the request struct has no such members: a
  // caller can't set them through this table. `steps` is an optional list, which keeps "no steps
  // given" distinct from an empty list, and its items use the SaveWorkflowStepRequest table.
  static const RecordSpec<R> s("SaveWorkflowRequest", {
                                                          field("id", &R::id),
                                                          field("name", &R::name),
                                                          field("workflowId", &R::workflow_id),
                                                          field("provider", &R::provider),
                                                          field("mediaType", &R::media_type),
                                                          field("enabled", &R::enabled),
                                                          field("promptPrefix", &R::prompt_prefix),
                                                          field("promptSuffix", &R::prompt_suffix),
                                                          field("defaultStyleHint", &R::default_style_hint),
                                                          field("steps", &R::steps),
                                                      });
  return s;
}

}  // namespace corvane::json
