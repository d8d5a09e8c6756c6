#pragma once
// The error of every flow-store operation and its display texts.

#include <expected>
#include <string>

namespace corvane {

struct StoreError {
  enum class Kind {
    not_logged_in,
    not_found,
    name_conflict,
    locally_modified,
    worker_rejected,
    flow_running,
    network,
    other
  };
  Kind kind = Kind::other;
  std::string detail;  // the flow name, the worker's text, the transfer's error or the whole text, by kind

  static StoreError not_logged_in() { return {Kind::not_logged_in, {}}; }
  static StoreError not_found() { return {Kind::not_found, {}}; }
  static StoreError name_conflict(std::string name) { return {Kind::name_conflict, std::move(name)}; }
  static StoreError locally_modified() { return {Kind::locally_modified, {}}; }
  static StoreError worker_rejected(std::string text) { return {Kind::worker_rejected, std::move(text)}; }
  static StoreError flow_running() { return {Kind::flow_running, {}}; }
  static StoreError network(std::string text) { return {Kind::network, std::move(text)}; }
  static StoreError other(std::string text) { return {Kind::other, std::move(text)}; }
};

template <class T>
using StoreResult = std::expected<T, StoreError>;

inline constexpr const char* kNotLoggedInText = "Chưa đăng nhập.";
inline constexpr const char* kInvalidSlugText = "slug không hợp lệ.";

// Pure. The text the window shows.
std::string fmt_store_error(const StoreError& error);

}  // namespace corvane
