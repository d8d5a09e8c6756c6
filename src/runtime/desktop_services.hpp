#pragma once
// Dialogs, notifications and the opener, behind small interfaces so that tests can answer them.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace corvane {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileDialogOptions {
  std::string title;
  std::vector<FileFilter> filters;
  std::string default_path;  // a folder, or for save a suggested file path or name
  bool multiple = false;
  bool directory = false;
};

struct MessageDialogOptions {
  std::string title;
  std::string message;
  std::string kind;                  // "info", "warning" or "error"
  std::vector<std::string> buttons;  // empty: one "OK"
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Main thread only; `done` runs later on the main thread with the chosen paths (empty when cancelled).
  virtual void open(const FileDialogOptions& options, std::function<void(std::vector<std::string>)> done) = 0;
  // Main thread only; `done` runs with the chosen path, or nothing when cancelled.
  virtual void save(const FileDialogOptions& options, std::function<void(std::optional<std::string>)> done) = 0;
  // Main thread only; `done` runs with the index of the button pressed (-1 when dismissed).
  virtual void message(const MessageDialogOptions& options, std::function<void(int)> done) = 0;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Main thread only. Shows one desktop notification; answers the cause when no notification service answers.
  virtual Status notify(const std::string& title, const std::string& body) = 0;
};

class Opener {
 public:
  virtual ~Opener() = default;
  // Any thread. Opens `url` with the system's handler (the caller has checked the scope).
  virtual Status open_url(const std::string& url) = 0;
  // Any thread. Shows `path` in its folder.
  virtual Status reveal(const std::string& path) = 0;
  // Any thread. Opens a local path with its default program.
  virtual Status open_path(const std::string& path) = 0;
};

}  // namespace corvane
