#pragma once
// The fatal path: a fatal signal, std::terminate or a panic writes one pending envelope into the pending folder
// with async-signal-safe calls only (no allocation, no lock), then the process dies as it would have. The next
// start sends and deletes the file.

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace corvane {

inline constexpr const char* kPendingEnvelopeSuffix = ".envelope";

// Main thread, once, before any other thread may crash. Creates the folder (0700), pre-formats what the
// handler writes, installs the handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and SIGTRAP (on an
// alternate stack, so a stack overflow is caught too) and the terminate handler.
Status prepare_crash_writer(const std::filesystem::path& pending_dir, const std::string& dsn_text);

// Any thread (not from a handler). The user written into a crash, as a compact JSON object, or none ("").
void set_crash_writer_user(const std::string& user_json);

// Any thread. Writes the pending envelope of a panic with `message` (when the writer is prepared and the filter
// lets it through), then aborts.
[[noreturn]] void crash_report_panic(const char* message);

}  // namespace corvane
