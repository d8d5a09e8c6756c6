/*
 * Keeps one optional path for the whole process behind a mutex: the first set wins, and readers
 * get a copy, so no reference to it outlives the lock.
 */
#include "state/app_data_cell.hpp"

#include <mutex>

namespace corvane {
namespace {

std::mutex cell_mutex;
std::optional<std::filesystem::path> cell;

}  // namespace

void set_app_data_cell(const std::filesystem::path& folder) {
  std::lock_guard<std::mutex> held(cell_mutex);
  if (!cell) cell = folder;
}

std::optional<std::filesystem::path> app_data_cell() {
  std::lock_guard<std::mutex> held(cell_mutex);
  return cell;
}

void reset_app_data_cell_for_test() {
  std::lock_guard<std::mutex> held(cell_mutex);
  cell.reset();
}

}  // namespace corvane
