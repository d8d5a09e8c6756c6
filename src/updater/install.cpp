/*
 * Replaces a program tree with the contents of a .tar.gz package. The package is unpacked with tar
 * into a hidden sibling folder, the program in it is checked, and one rename then exchanges the
 * two folders. A scope guard owns the sibling's name from its creation, so each later return
 * removes whatever that name then holds: the unfinished copy before the exchange, the old tree
 * after it.
 */
#include "updater/install.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/process.hpp"

namespace corvane::updater {
namespace fs = std::filesystem;

namespace {

// Removes the folder it names when it goes.
struct Staging {
  fs::path path;
  ~Staging() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

Status install_package(const fs::path& package, const fs::path& program_dir, const std::string& executable) {
  const fs::path tree = fs::absolute(program_dir).lexically_normal();
  const fs::path parent = tree.parent_path();
  // The folder lies in the tree's own parent because a rename cannot cross file systems. For
  // /opt/app the pattern is /opt/.app.update-XXXXXX, and mkdtemp overwrites the six X's in place.
  std::string pattern = (parent / ("." + tree.filename().string() + ".update-XXXXXX")).string();
  if (!mkdtemp(pattern.data()))
    return fail("cannot make a folder beside " + tree.string() + ": " + std::strerror(errno));
  Staging staging{pattern};

  platform::SpawnOptions tar;
  tar.program = "tar";
  tar.args = {"-xzf",
              fs::absolute(package).string(),
              "-C",
              staging.path.string(),
              "--no-same-owner",
              "--no-same-permissions",
              "--delay-directory-restore"};
  tar.null_stdin = true;
  auto run = platform::run_and_capture(tar, std::chrono::minutes(5));
  if (!run) return fail("cannot unpack the update: " + run.error());
  if (run->timed_out || run->exit_code != 0) {
    std::string why = run->stderr_bytes;
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    return fail("cannot unpack the update" + (why.empty() ? std::string() : ": " + why));
  }

  const fs::path program = staging.path / executable;
  struct stat st {};
  // lstat does not follow links, so a symbolic link under the program's name is refused, as a
  // folder is.
  if (lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(program.c_str(), X_OK) != 0) {
    return fail("the update does not hold the program " + executable);
  }
  // mkdtemp creates the folder with mode 0700, but it is about to become the program tree, which
  // other users must be able to enter.
  if (chmod(staging.path.c_str(), 0755) != 0)
    return fail(std::string("cannot prepare the update: ") + std::strerror(errno));

  // One atomic exchange: the new tree takes the old name, the old tree the staging name, removed below.
  if (renameat2(AT_FDCWD, staging.path.c_str(), AT_FDCWD, tree.c_str(), RENAME_EXCHANGE) != 0) {
    return fail("cannot replace " + tree.string() + ": " + std::strerror(errno));
  }
  return {};  // `staging` now names the old tree and is removed with it
}

}  // namespace corvane::updater
