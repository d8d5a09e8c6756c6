/*
 * Matches the one option at index 1 and prints the answer with the identity constants, so main can
 * return the status before corvane::run starts.
 */
#include "entry/command_line.hpp"

#include <string>
#include <string_view>

#include "base/app_identity.hpp"
#include "entry/command_line_text.hpp"

namespace corvane {

std::optional<int> answer_info_option(std::span<const char* const> args, std::FILE* out) {
  // An empty span is possible when argc is 0, and a null pointer must not be used to build a
  // string_view.
  if (args.size() < 2 || args[1] == nullptr) return std::nullopt;
  const std::string_view option = args[1];
  if (option == "--version" || option == "-V") {
    std::fprintf(out, "%s %s\n", kCommandName, kAppVersion);
  } else if (option == "--help" || option == "-h") {
    const std::string link = std::string(kUrlScheme) + "://LINK";
    std::fprintf(out, "Usage: %s [%s]\nStarts %s, or shows the window of the copy that is running already.\n\n",
                 kCommandName, link.c_str(), kProductName);
    std::fprintf(out, "  %-16s%s\n", link.c_str(),
                 "a link of the application's URL scheme, handed to the running copy");
    std::fprintf(out, "  %-16s%s\n", "-h, --help", "show this help and exit");
    std::fprintf(out, "  %-16s%s\n", "-V, --version", "show the version and exit");
  } else {
    return std::nullopt;
  }
  // Output may still sit in the stream's buffer, so a failed write can first show at the flush; it
  // gives status 1.
  return std::fflush(out) == 0 ? 0 : 1;
}

}  // namespace corvane
