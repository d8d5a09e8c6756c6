#pragma once
// The command dispatcher: the window's commands by name, run on the main thread or as tasks.

#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/app_handle.hpp"
#include "runtime/command_call.hpp"

namespace corvane {

enum class CommandMode { main, task };

// Decodes the call's arguments and runs the body; answers the JSON text of the value or the error text.
using CommandHandler = std::function<CommandAnswer(AppHandle& app, const CommandCall& call)>;

struct CommandRow {
  std::string_view name;
  CommandMode mode;
  CommandHandler handler;
};

// The joined rows of every subsystem, looked up by exact name.
class CommandTable {
 public:
  explicit CommandTable(std::vector<CommandRow> rows);
  // Any thread. The row named exactly `name` (byte for byte), or nullptr.
  const CommandRow* find(std::string_view name) const;
  const std::vector<CommandRow>& rows() const { return rows_; }

 private:
  std::vector<CommandRow> rows_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

// Main thread only. False, having answered nothing, when the name is not in `table`. Otherwise true: a main
// command has run and answered; a task command is moved to a new thread, which decodes, runs and answers.
bool dispatch_command(const CommandTable& table, AppHandle& app, CommandCall call, CommandReply reply);

}  // namespace corvane
