/*
 * Builds the status record that describes the running API: live values from the state, the
 * caller's settings and a fixed list of documented endpoints. The list is built again for each
 * record, so a caller owns what it gets and may change it freely. The record shows exactly the
 * key, public URL and enabled flag that were passed in; none of the three is looked up here. A
 * caller therefore decides what its reader may see before it calls.
 */
#include "rest_api/endpoint_catalogue.hpp"

#include "rest_api/rest_api_state.hpp"

namespace corvane {

std::vector<RestApiEndpoint> build_endpoint_catalogue() {
  // This list is kept by hand and isn't derived from the route tables, so a new route doesn't
  // appear here by itself. Saving and deleting flows, for example, are served but have no entry.
  // Paths write a parameter in braces where the route tables use a colon: "/api/v1/flows/{id}"
  // here is "/api/v1/flows/:id" there. Each entry gives the method, path, title and description in
  // that order, and the entries reach the reader in the order written.
  return {
      {"GET", "/api/v1/health", "REST API health", "Check whether the embedded REST API is online."},
      {"GET", "/api/v1/profiles", "List profiles", "Return all browser profiles stored by Corvane."},
      {"POST", "/api/v1/profiles", "Create profile",
       "Create a new profile with optional proxy and generated fingerprint."},
      {"POST", "/api/v1/profiles/{id}/open-browser", "Open browser",
       "Launch a visible Camoufox browser session for a profile."},
      {"POST", "/api/v1/profiles/{id}/close-browser", "Close browser",
       "Close the browser session previously opened for a profile."},
      {"GET", "/api/v1/queue/snapshot", "Queue snapshot",
       "Return queue items, the currently running task, and profiles that already have an open browser."},
      {"GET", "/api/v1/queue/tasks", "List queue tasks", "Return all queue manager tasks in current priority order."},
      {"POST", "/api/v1/queue/tasks", "Add queue task",
       "Create a queue task with one or many profile ids for the embedded scheduler."},
      {"GET", "/api/v1/queue/tasks/{id}", "Queue task detail",
       "Return a single queue task record with runtime logs and result."},
      {"PUT", "/api/v1/queue/tasks/{id}", "Edit queue task",
       "Update a queued task. Running tasks stay locked and cannot be edited."},
      {"DELETE", "/api/v1/queue/tasks/{id}", "Delete queue task",
       "Delete a queued task after client-side confirmation."},
      {"POST", "/api/v1/queue/tasks/{id}/reorder", "Reorder queue task",
       "Move a task to a specific index to override FIFO priority."},
      {"POST", "/api/v1/queue/tasks/{id}/stop", "Stop queue task", "Stop a queued or running queue-manager task."},
      {"POST", "/api/v1/queue/tasks/{id}/retry", "Retry queue task",
       "Create a new queued task from a failed or stopped task while preserving the old task history."},
      {"POST", "/api/v1/queue/tasks/{id}/retry-failed", "Retry failed batch items",
       "Create a new queued task containing only failed batch prompts from an earlier queue task."},
      {"GET", "/api/v1/workflows", "List workflows", "Return built-in and custom workflows."},
      {"GET", "/api/v1/workflows/{id}", "Workflow detail", "Return workflow definition by id."},
      {"POST", "/api/v1/workflows", "Add workflow",
       "Create a new custom browser workflow or update an existing editable workflow."},
      {"POST", "/api/v1/workflows/{id}/run-sync", "Run workflow immediately",
       "Run the workflow now and wait until the final result is returned."},
      {"POST", "/api/v1/workflows/{id}/queue", "Queue workflow",
       "Push a workflow run into the embedded FIFO queue for background execution."},
      {"GET", "/api/v1/workflow-runs", "List workflow runs",
       "Return queued, running, completed, failed, and stopped runs tracked by the REST API."},
      {"GET", "/api/v1/workflow-runs/{runId}", "Workflow run detail",
       "Return status and result for a queued or sync workflow run."},
      {"POST", "/api/v1/workflow-runs/{runId}/stop", "Stop workflow",
       "Stop a queued run immediately, or signal the active worker run to stop."},
      {"GET", "/api/v1/flows", "List flows", "List all available flow-based workflow files with their input schemas."},
      {"GET", "/api/v1/flows/{id}", "Get flow", "Get the full JSON definition of a flow by its ID."},
      {"POST", "/api/v1/flows/{id}/run", "Run flow",
       "Execute a flow synchronously with provided inputs. Returns output when complete."},
      {"POST", "/api/v1/flows/{id}/queue", "Queue flow async",
       "Execute a flow asynchronously. Returns job_id immediately for polling."},
      {"GET", "/api/v1/flow-jobs", "List flow jobs", "List all async flow job records."},
      {"GET", "/api/v1/flow-jobs/{id}", "Get flow job", "Poll status and output of an async flow job."},
      {"GET", "/api/v1/files", "Serve output file",
       "Serve a local output file (image/video) by absolute path. Path must be within the allowed downloads "
       "directory."},
  };
}

RestApiInfo build_rest_api_info(RestApiState& state, std::optional<std::string> public_url, bool enabled,
                                std::optional<std::string> api_key) {
  RestApiInfo info;
  // The error and the running flag are read in two separate steps, so they may come from slightly
  // different moments if the server starts or stops in between.
  info.error = last_rest_api_error(state);
  info.running = state.running.load();
  info.host = state.host;
  info.port = state.port;
  info.base_url = state.base_url;
  info.docs_url = state.docs_url;
  info.docs_json_url = state.docs_json_url;
  info.endpoints = build_endpoint_catalogue();
  // Only presence counts: a key holding "" still gives true, while an absent one gives false. A
  // caller that treats an empty key as unset must pass no value at all.
  info.auth_enabled = api_key.has_value();
  info.enabled = enabled;
  // The key goes into the record as plain text. A caller that writes the record to an open route
  // must pass std::nullopt, as the "/api/docs.json" handler does.
  info.api_key = std::move(api_key);
  info.public_url = std::move(public_url);
  return info;
}

}  // namespace corvane
