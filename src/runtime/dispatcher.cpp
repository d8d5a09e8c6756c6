/*
 * Finds a command's row by name and runs its handler, either at once on the calling thread or on a
 * spawned one, with the result sent through the reply.
 */
#include "runtime/dispatcher.hpp"

#include "base/spawn.hpp"

namespace corvane {

CommandTable::CommandTable(std::vector<CommandRow> rows) : rows_(std::move(rows)) {
  // With a duplicate name, try_emplace keeps the first row; the later one stays in rows_ but find
  // does not return it.
  for (std::size_t i = 0; i < rows_.size(); ++i) index_.try_emplace(rows_[i].name, i);
}

const CommandRow* CommandTable::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &rows_[it->second];
}

bool dispatch_command(const CommandTable& table, AppHandle& app, CommandCall call, CommandReply reply) {
  const CommandRow* row = table.find(call.name);
  if (!row) return false;
  if (row->mode == CommandMode::main) {
    reply.answer(row->handler(app, call));
    return true;
  }
  std::string thread_name = "cmd-" + call.name;  // before the capture below moves `call`
  // The task holds `app` by reference, so the handle must outlive the thread.
  spawn(std::move(thread_name), [handler = row->handler, &app, call = std::move(call), reply = std::move(reply)]() {
    reply.answer(handler(app, call));
  });
  return true;
}

}  // namespace corvane
