#pragma once
// The folders whose files the window must never read through the asset protocol.

#include <filesystem>
#include <vector>

namespace corvane {

struct SettingsPart;

// Any thread; takes the profile locks one at a time. App-data, the default and current profiles base folders and
// every profile's own folder (absolute paths only; a poisoned setting falls back to its default).
std::vector<std::filesystem::path> private_data_folders(SettingsPart& state);

}  // namespace corvane
