// Builds the application state from the real environment and runs a few state operations, printing their
// answers: a quick way to look at the app-data layout, the settings file and the URL guard by hand.
//
//   state-probe [--check-url URL]... [--set-output-dir DIR] [--set-profile-dir DIR] [--save]
//               [--print-profile-settings] [--print-consent]

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "state/build_state.hpp"
#include "state/neighbour_defaults.hpp"
#include "state/profile_settings.hpp"
#include "state/settings_file.hpp"
#include "state/url_guard.hpp"
#include "state/worker_state.hpp"

namespace {

int usage() {
  std::fputs(
      "usage: state-probe [--check-url URL]... [--set-output-dir DIR] [--set-profile-dir DIR] [--save]\n"
      "                   [--print-profile-settings] [--print-consent]\n",
      stderr);
  return 2;
}

void print(const corvane::Result<corvane::ProfileSettings>& settings) {
  if (settings) {
    std::printf("%s\n", corvane::serialize_profile_settings(*settings).c_str());
  } else {
    std::printf("error: %s\n", settings.error().c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane;
  // URL checks need no state.
  bool needs_state = false;
  // This first pass runs the URL checks before any state is built, so their verdicts print even if
  // building the state then fails.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--check-url") {
      // The extra step takes the URL itself, so it is not read as an option; a missing one ends
      // the run with status 2.
      if (++i >= argc) return usage();
      auto verdict = validate_external_page_url(std::string(argv[i]));
      // An accepted result can hold no URL, which prints as a bare "ok: ". The joined string is a
      // temporary that lives until printf returns, so c_str() stays valid.
      std::printf("%s\n", verdict ? ("ok: " + verdict->value_or("")).c_str() : ("refused: " + verdict.error()).c_str());
    } else {
      // Any other word counts, even a misspelt option, which is rejected only in the second pass,
      // after the state has been built.
      needs_state = true;
    }
  }
  if (!needs_state) return 0;

  auto built = build_worker_state(default_state_neighbours());
  if (!built) {
    std::fprintf(stderr, "Failed to setup app: %s\n", built.error().c_str());
    return 1;
  }
  // The reference points into the object held by built, which must stay in scope for the rest of
  // main.
  WorkerState& state = **built;
  std::printf("app data: %s\nsettings: %s\nworker: %s\n", state.app_data_dir.c_str(), state.settings_path.c_str(),
              worker_base_url(state).c_str());
  // Options act on one shared state in command-line order. Failures are printed without stopping
  // the loop or changing the final status 0.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--check-url") {
      // Already checked in the first pass, which also ensured the URL is there, so just step over
      // it.
      ++i;
    } else if (arg == "--set-output-dir" && i + 1 < argc) {
      print(apply_output_dir(state, std::string(argv[++i])));
    } else if (arg == "--set-profile-dir" && i + 1 < argc) {
      print(apply_profile_dir(state, std::string(argv[++i])));
    } else if (arg == "--save") {
      auto saved = save_settings(state);
      std::printf("%s\n", saved ? "saved" : ("error: " + saved.error()).c_str());
    } else if (arg == "--print-profile-settings") {
      print(read_profile_settings(state));
    } else if (arg == "--print-consent") {
      auto status = policy_consent_status(state);
      std::printf("%s\n", status ? serialize_policy_consent_status(*status).c_str() : status.error().c_str());
    } else {
      // A directory option given last, without its value, also lands here; operations before it
      // have already run.
      return usage();
    }
  }
  return 0;
}
