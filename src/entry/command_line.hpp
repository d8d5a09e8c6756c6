#pragma once
// The options the program answers before it starts: `--help` and `--version`.

#include <cstdio>
#include <optional>
#include <span>

namespace corvane {

// Any thread, before anything else runs. When the first argument after the program's name is `--help` (or `-h`)
// or `--version` (or `-V`), writes the answer to `out` and answers the exit status; otherwise answers nothing and
// the program starts as usual (a link of the URL scheme is handed on as before).
std::optional<int> answer_info_option(std::span<const char* const> args, std::FILE* out);

}  // namespace corvane
