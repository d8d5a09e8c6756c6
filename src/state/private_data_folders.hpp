#pragma once
// The folders whose files neither the window's asset protocol nor the local HTTP API's file routes may serve.

#include <filesystem>
#include <vector>

namespace corvane {

struct SettingsPart;

// Any thread; takes the profile locks one at a time. App-data (the settings file, the secrets fallback, the logs,
// the web view's data), the app's cache folder, ~/.zodedaz (the runtime file), the default and current profiles
// base folders and every profile's own folder (absolute paths only; a poisoned setting falls back to its default).
std::vector<std::filesystem::path> private_data_folders(SettingsPart& state);

}  // namespace corvane
