#include "flows/flow_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/folder_file.hpp"
#include "base/granted_paths.hpp"
#include "base/text.hpp"
#include "flows/flow_document.hpp"
#include "flows/flow_text.hpp"
#include "types/json/json.hpp"

namespace corvane::flows {
namespace {

// The id of a listed file: the name without ".json"; none for a name the listing skips.
std::optional<std::string> listed_id(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  if (name.compare(dot + 1, std::string::npos, "json") != 0) return std::nullopt;
  std::string stem = name.substr(0, dot);
  if (stem.empty() || stem.front() == '.' || !is_valid_utf8(stem)) return std::nullopt;
  return stem;
}

long long stat_seconds(const struct stat& info) {
  return info.st_mtim.tv_sec < 0 ? 0 : static_cast<long long>(info.st_mtim.tv_sec);
}

// The members a summary is made of; the rest of a document (its nodes and edges) is checked but not built.
constexpr std::array<std::string_view, 5> kSummaryKeys = {"title", "description", "tags", "cover_image", "inputs"};

struct ListedFile {
  std::string bytes;
  long long modified = 0;
  struct stat info {};
};

// A regular file's bytes and last-write time, with a single fstat; none when it cannot be read, is a link out of
// the folder, is not a regular file (opened without blocking, so a FIFO never stalls the listing) or is past the
// flow load limit.
std::optional<ListedFile> read_listed_file(int dir_fd, const std::string& name, const std::filesystem::path& path) {
  auto opened = open_in_folder(dir_fd, name, path);
  if (!opened) return std::nullopt;
  const int fd = opened->get();
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<std::uintmax_t>(info.st_size) > kDocumentReadLimit) return std::nullopt;
  ListedFile file;
  file.modified = stat_seconds(info);
  file.info = info;
  file.bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == file.bytes.size()) {
      if (used > kDocumentReadLimit) return std::nullopt;  // grew while being read
      file.bytes.resize(file.bytes.size() * 2);
    }
    const ssize_t got = ::read(fd, file.bytes.data() + used, file.bytes.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  file.bytes.resize(used);
  return file;
}

// An automatic cover is the covers folder's "{id}.jpg" when there is one.
void apply_auto_cover(const std::filesystem::path& covers_dir, FlowFileSummary& summary) {
  summary.cover_image.reset();
  summary.cover_version = 0;
  const auto image = covers_dir / (summary.id + ".jpg");
  struct stat info {};
  if (::stat(image.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    summary.cover_image = path_text(image);
    summary.cover_version = stat_seconds(info);
  }
}

void apply_cover_rule(const Json& document, const std::filesystem::path& covers_dir, FlowFileSummary& summary) {
  auto cover = document_text(document, "cover_image");
  if (!cover || cover->empty()) return;
  if (*cover != kCoverMarker) {
    summary.cover_image = *cover;
    return;
  }
  summary.cover_auto = true;
  apply_auto_cover(covers_dir, summary);
}

// The summary of one listed file's bytes; none when the file is not listed.
std::optional<FlowFileSummary> summary_of(const std::string& id, const ListedFile& file,
                                          const std::filesystem::path& path, const std::filesystem::path& covers_dir) {
  // The reader checks every string as UTF-8 and refuses any other byte above ASCII, so this one pass stands for the
  // whole-file check a flow load makes.
  if (file.bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  auto document = json::parse_members(file.bytes, kSummaryKeys);
  if (!document) return std::nullopt;
  FlowFileSummary summary;
  summary.id = id;
  summary.title = document_text(*document, "title");
  summary.description = document_text(*document, "description");
  summary.tags = read_flow_tags(*document);
  apply_cover_rule(*document, covers_dir, summary);
  summary.modified_at = file.modified;
  summary.inputs = read_flow_inputs(*document);
  summary.file_path = path_text(path);
  return summary;
}

}  // namespace

std::vector<FlowFileSummary> scan_flow_dir(const std::filesystem::path& folder,
                                           const std::filesystem::path& covers_dir) {
  std::vector<FlowFileSummary> summaries;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return summaries;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    auto id = listed_id(name);
    if (!id) continue;
    const auto path = folder / name;
    auto file = read_listed_file(::dirfd(dir.get()), name, path);
    if (!file) continue;
    if (auto summary = summary_of(*id, *file, path, covers_dir)) summaries.push_back(std::move(*summary));
  }
  return summaries;
}

namespace {

// What tells a file's versions apart without reading it. Timestamps are coarse, so a same-size rewrite within one
// tick keeps its key: the folder watch names such a file, and it is read again.
struct FileKey {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  long long mtime_s = 0, mtime_ns = 0, ctime_s = 0, ctime_ns = 0;
  bool operator==(const FileKey&) const = default;
};

FileKey key_of(const struct stat& info) {
  return {info.st_dev,          info.st_ino,         info.st_size,        info.st_mtim.tv_sec,
          info.st_mtim.tv_nsec, info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
}

struct KnownFile {
  FileKey key;
  std::uint64_t read_at = 0;               // the folder's change count when the file was read
  std::optional<FlowFileSummary> summary;  // none: the file is not listed
};

using KnownFiles = std::map<std::string, KnownFile>;  // by entry name

struct KnownFolder {
  int watch = -1;                                   // the inotify watch; -1: unwatched, read on every listing
  std::uint64_t changes = 0;                        // events seen for the folder
  std::uint64_t lost_at = 0;                        // the change count of the last event that named no file
  std::map<std::string, std::uint64_t> changed_at;  // the change count of each named entry's last event
  std::shared_ptr<const KnownFiles> files = std::make_shared<KnownFiles>();
  std::uint64_t read_at = 0;  // the change count the installed `files` were read at
  bool has_links = false;     // a linked entry's target is not watched: the folder is read on every listing
  bool missing = false;       // the folder did not exist when it was last read nor when its watch was last tried
  bool read_once = false;
  std::uint64_t used = 0;
};

struct Answer {
  std::shared_ptr<const std::vector<FlowFileSummary>> list;
  std::shared_ptr<const std::string> text;
  std::array<std::uint64_t, 3> changes{};  // of the bundled, user and covers folders when it was made
  std::uint64_t used = 0;
};

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::size_t kKeptFolders = 32;
constexpr std::size_t kKeptAnswers = 8;

// One folder read: every listed entry, a known file reused when its key holds and no event named it since.
struct FolderRead {
  std::shared_ptr<const KnownFiles> files;
  bool has_links = false;
  bool missing = false;
};

FolderRead read_folder(const std::filesystem::path& folder, const KnownFiles& known,
                       const std::map<std::string, std::uint64_t>& changed_at, std::uint64_t lost_at, std::uint64_t now,
                       const std::filesystem::path& covers_dir) {
  auto files = std::make_shared<KnownFiles>();
  FolderRead out;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) {
    out.missing = errno == ENOENT;
    out.files = std::move(files);
    return out;
  }
  const int dir_fd = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    auto id = listed_id(name);
    if (!id) continue;
    struct stat own {};
    if (::fstatat(dir_fd, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool link = S_ISLNK(own.st_mode);
    out.has_links = out.has_links || link;
    if (!link) {
      auto found = known.find(name);
      auto event = changed_at.find(name);
      const std::uint64_t last_event = event == changed_at.end() ? 0 : event->second;
      if (found != known.end() && found->second.key == key_of(own) && last_event <= found->second.read_at &&
          lost_at <= found->second.read_at) {
        files->emplace(name, found->second);
        continue;
      }
    }
    const auto path = folder / name;
    KnownFile file;
    file.read_at = now;
    if (auto listed = read_listed_file(dir_fd, name, path)) {
      file.key = key_of(listed->info);
      file.summary = summary_of(*id, *listed, path, covers_dir);
    } else {
      file.key = key_of(own);
    }
    files->emplace(name, std::move(file));
  }
  out.files = std::move(files);
  return out;
}

// The flow folders as last read, kept fresh by an inotify watch on each. Never holds its mutex across I/O.
class FlowListCache {
 public:
  FlowListCache() : inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

  Answer list(const FlowFolders& folders) {
    const std::array<std::optional<std::filesystem::path>, 3> paths = {folders.bundled_dir, folders.user_dir,
                                                                       folders.covers_dir};
    const auto key = answer_key(folders);
    struct Planned {
      std::shared_ptr<const KnownFiles> files;
      std::map<std::string, std::uint64_t> changed_at;
      std::uint64_t lost_at = 0;
      std::uint64_t changes = 0;
      bool reuse = false;
    };
    std::array<Planned, 2> planned;
    std::array<std::uint64_t, 3> started{};
    {
      std::lock_guard<std::mutex> held(mutex_);
      drain();
      ++clock_;
      bool all_fresh = true;
      for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!paths[i]) continue;
        KnownFolder& folder = watched(*paths[i]);
        started[i] = folder.changes;
        // A folder that is still missing is as fresh as a watched one: it appears with a watch.
        const bool fresh = (folder.watch >= 0 || folder.missing) && !folder.has_links && folder.read_once &&
                           (i == 2 || folder.read_at == folder.changes);
        all_fresh = all_fresh && fresh;
        if (i < 2) planned[i] = {folder.files, folder.changed_at, folder.lost_at, folder.changes, fresh};
      }
      if (all_fresh) {
        auto found = answers_.find(key);
        if (found != answers_.end() && found->second.changes == started) {
          found->second.used = clock_;
          return found->second;
        }
      }
    }

    std::array<std::shared_ptr<const KnownFiles>, 2> read;
    std::array<bool, 2> links{};
    std::array<bool, 2> missing{};
    for (std::size_t i = 0; i < 2; ++i) {
      if (!paths[i]) continue;
      if (planned[i].reuse) {
        read[i] = planned[i].files;
        continue;
      }
      auto got = read_folder(*paths[i], *planned[i].files, planned[i].changed_at, planned[i].lost_at,
                             planned[i].changes, folders.covers_dir);
      read[i] = std::move(got.files);
      links[i] = got.has_links;
      missing[i] = got.missing;
    }

    Answer answer = assemble(read, folders.covers_dir);
    answer.changes = started;
    answer.text = std::make_shared<const std::string>(json::write(*answer.list));

    std::lock_guard<std::mutex> held(mutex_);
    bool unchanged = true;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (!paths[i]) continue;
      auto found = folders_.find(*paths[i]);
      if (found == folders_.end()) {
        unchanged = false;
        continue;
      }
      KnownFolder& folder = found->second;
      if (i < 2 && !planned[i].reuse && planned[i].changes >= folder.read_at) {
        folder.files = read[i];
        folder.read_at = planned[i].changes;
        folder.has_links = links[i];
        folder.missing = missing[i] && folder.watch < 0;
        folder.read_once = true;
        std::erase_if(folder.changed_at, [&](const auto& named) { return named.second <= planned[i].changes; });
      }
      if (i == 2) folder.read_once = true;  // the covers folder is looked at file by file, when assembling
      unchanged = unchanged && folder.changes == started[i];
    }
    if (unchanged) {
      answer.used = clock_;
      answers_.insert_or_assign(key, answer);
      while (answers_.size() > kKeptAnswers) {
        answers_.erase(std::min_element(answers_.begin(), answers_.end(),
                                        [](const auto& a, const auto& b) { return a.second.used < b.second.used; }));
      }
    }
    return answer;
  }

 private:
  static std::string answer_key(const FlowFolders& folders) {
    std::string key = folders.bundled_dir ? folders.bundled_dir->string() : std::string();
    key += '\0';
    key += folders.user_dir.string();
    key += '\0';
    key += folders.covers_dir.string();
    return key;
  }

  // The summaries of both folders (the user copy wins), sorted by id, with the automatic covers as they are now.
  static Answer assemble(const std::array<std::shared_ptr<const KnownFiles>, 2>& read,
                         const std::filesystem::path& covers_dir) {
    std::map<std::string, const FlowFileSummary*> by_id;
    for (const auto& files : read) {
      if (!files) continue;
      for (const auto& [name, file] : *files) {
        if (file.summary) by_id.insert_or_assign(file.summary->id, &*file.summary);
      }
    }
    auto list = std::make_shared<std::vector<FlowFileSummary>>();
    list->reserve(by_id.size());
    for (const auto& [id, summary] : by_id) {
      list->push_back(*summary);
      if (summary->cover_auto) apply_auto_cover(covers_dir, list->back());
    }
    Answer answer;
    answer.list = std::move(list);
    return answer;
  }

  // The folder's entry, watched when it can be; called with the mutex held.
  KnownFolder& watched(const std::filesystem::path& path) {
    KnownFolder& folder = folders_[path];
    folder.used = clock_;
    if (folder.watch < 0 && inotify_.valid()) {
      folder.watch = ::inotify_add_watch(inotify_.get(), path.c_str(), kWatchMask);
      if (folder.watch >= 0) {
        // Two spellings of one folder get the same watch.
        auto& named = by_watch_[folder.watch];
        if (std::find(named.begin(), named.end(), path) == named.end()) named.push_back(path);
        // Whatever happened before the watch is not known: every file is read again once.
        folder.lost_at = ++folder.changes;
        folder.missing = false;
      } else if (errno != ENOENT) {
        folder.missing = false;
      } else if (!folder.missing) {
        // Missing from now on, until a watch can be made: read once more, then answered as empty.
        folder.missing = true;
        folder.lost_at = ++folder.changes;
      }
    }
    if (folders_.size() > kKeptFolders) forget_oldest(path);
    return folder;
  }

  void forget_oldest(const std::filesystem::path& keep) {
    auto oldest = folders_.end();
    for (auto it = folders_.begin(); it != folders_.end(); ++it) {
      if (it->first == keep) continue;
      if (oldest == folders_.end() || it->second.used < oldest->second.used) oldest = it;
    }
    if (oldest == folders_.end()) return;
    if (auto named = by_watch_.find(oldest->second.watch); named != by_watch_.end()) {
      std::erase(named->second, oldest->first);
      if (named->second.empty()) {
        ::inotify_rm_watch(inotify_.get(), named->first);
        by_watch_.erase(named);
      }
    }
    folders_.erase(oldest);
  }

  // Takes every queued event; called with the mutex held.
  void drain() {
    if (!inotify_.valid()) return;
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
      // The descriptor is non-blocking: the read takes what is queued and never waits.
      const ssize_t got =
          ::read(inotify_.get(), buffer, sizeof buffer);  // NOLINT(clang-analyzer-unix.BlockInCriticalSection)
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        note(*event);
      }
    }
  }

  void note(const struct inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      for (auto& [path, folder] : folders_) folder.lost_at = ++folder.changes;
      return;
    }
    auto owner = by_watch_.find(event.wd);
    if (owner == by_watch_.end()) return;
    const bool gone = (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0;
    for (const auto& path : owner->second) {
      auto known = folders_.find(path);
      if (known == folders_.end()) continue;
      KnownFolder& folder = known->second;
      const std::uint64_t now = ++folder.changes;
      if (gone) {
        // The watched folder went: the path is watched afresh at the next listing.
        folder.watch = -1;
        folder.lost_at = now;
      } else if (event.len > 0) {
        folder.changed_at[std::string(event.name)] = now;
      } else {
        folder.lost_at = now;
      }
    }
    if (gone) {
      if (!(event.mask & IN_IGNORED)) ::inotify_rm_watch(inotify_.get(), event.wd);
      by_watch_.erase(owner);
    }
  }

  std::mutex mutex_;
  OwnedFd inotify_;
  std::map<std::filesystem::path, KnownFolder> folders_;
  std::map<int, std::vector<std::filesystem::path>> by_watch_;
  std::map<std::string, Answer> answers_;
  std::uint64_t clock_ = 0;
};

FlowListCache& flow_list_cache() {
  static FlowListCache cache;
  return cache;
}

}  // namespace

std::vector<FlowFileSummary> list_flows(const FlowFolders& folders) { return *flow_list_cache().list(folders).list; }

std::shared_ptr<const std::string> list_flows_text(const FlowFolders& folders) {
  return flow_list_cache().list(folders).text;
}

}  // namespace corvane::flows
