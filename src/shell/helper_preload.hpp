#pragma once
// WebKit's processes (the page's, the network's) start as this program does, mostly in the dynamic loader, which
// looks each symbol their libraries refer to up in those libraries in turn, in load order, until one defines it. The
// voice library of WebKit's speech synthesis defines about 31,000 names its own tables refer to and comes some 50
// libraries in; preloaded, it comes first, and their start is about 20 ms shorter. No other library defines those
// names, so nothing binds elsewhere.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Sonames of the libraries preloaded into WebKit's processes.
inline constexpr std::array<std::string_view, 1> kHelperPreloads{"libflite_cmu_time_awb.so.1"};

// The paths of those of `sonames` this process has loaded, in that order.
std::vector<std::string> loaded_library_paths(std::span<const std::string_view> sonames);

// The LD_PRELOAD value that puts `paths` first, then the entries of `current`, each entry once; a path with a space
// or colon (which the loader splits on) is left out. None when there is nothing to add to `current`.
std::optional<std::string> preload_value(const std::vector<std::string>& paths,
                                         const std::optional<std::string>& current);

}  // namespace corvane
