/*
 * Checks where the worker's entry, the MCP tool, the browser bundle and the Python interpreter are
 * looked up, and how the browser bundle is copied into its cache. Tests that need files build a
 * throwaway folder tree, hand its folders to the lookup or copy under test, and compare the
 * returned path or error text. The entry tests also change the environment and the current folder,
 * which belong to the whole process, so the order of setting and restoring them matters.
 */
#include "worker/worker_location.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/app_identity.hpp"
#include "state/worker_state.hpp"
#include "worker/worker_fixture.hpp"

namespace corvane {
namespace {

using testing::ScratchDir;
using testing::write_text;
namespace fs = std::filesystem;

struct EntryCase {
  const char* name;
  std::vector<std::string> files;  // relative to the scratch root; "res/" is the resource folder, "exe/" the program's
  const char* env_entry;           // relative to the root, or null to leave CORVANE_WORKER_ENTRY unset
  const char* expected;            // relative to the root, or null for the search's error
};

TEST(WorkerLocation, EntrySearchTable) {
  // Most rows offer competing candidates, so the expected path proves an order of preference and
  // not just that a file was found. In the row with both folders, a -macos name in the resource
  // folder wins over an .exe beside the program: the folder outranks the name.
  const std::vector<EntryCase> cases = {
      {"override that exists wins", {"custom/w.py", "res/marlix-worker/worker.py"}, "custom/w.py", "custom/w.py"},
      {"override naming a folder is accepted", {"custom/dir/x"}, "custom/dir", "custom/dir"},
      {"missing override is passed over",
       {"res/worker-bin/corvane-worker"},
       "nothing/here.py",
       "res/worker-bin/corvane-worker"},
      {"script beats packaged worker",
       {"res/marlix-worker/worker.py", "res/worker-bin/corvane-worker.exe"},
       nullptr,
       "res/marlix-worker/worker.py"},
      {"packaged names in order",
       {"res/worker-bin/corvane-worker", "res/worker-bin/corvane-worker-macos"},
       nullptr,
       "res/worker-bin/corvane-worker"},
      {"only the macos name", {"res/worker-bin/corvane-worker-macos"}, nullptr, "res/worker-bin/corvane-worker-macos"},
      {"resource folder before the program's folder",
       {"res/worker-bin/corvane-worker-macos", "exe/corvane-worker.exe"},
       nullptr,
       "res/worker-bin/corvane-worker-macos"},
      {"beside the program file", {"exe/corvane-worker"}, nullptr, "exe/corvane-worker"},
      {"nothing found", {}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // A fresh root for each row, so files written for one row can't satisfy the search of the
    // next.
    ScratchDir root;
    for (const auto& file : c.files) write_text(root.path() / file, "x");
    // The variable outlives an iteration, so a row without an override has to clear it or it would
    // inherit the previous row's path.
    if (c.env_entry) {
      ::setenv("CORVANE_WORKER_ENTRY", (root.path() / c.env_entry).c_str(), 1);
    } else {
      ::unsetenv("CORVANE_WORKER_ENTRY");
    }
    // Neither folder need exist. The last row creates no files, and the search must still end in
    // its error value.
    ResourceLocations where{root.path() / "res", root.path() / "exe"};
    auto entry = resolve_worker_entry(where);
    if (c.expected) {
      ASSERT_TRUE(entry) << c.name << ": " << entry.error();
      EXPECT_EQ(*entry, root.path() / c.expected) << c.name;
    } else {
      ASSERT_FALSE(entry) << c.name;
      EXPECT_EQ(entry.error(), kWorkerEntryMissing);
    }
  }
  ::unsetenv("CORVANE_WORKER_ENTRY");
}

TEST(WorkerLocation, NeverSearchesTheWorkingFolderOrHome) {
  ScratchDir root;
  write_text(root.path() / "cwd/marlix-worker/worker.py", "x");
  write_text(root.path() / "marlix-worker/worker.py", "x");
  write_text(root.path() / "cwd/zodedaz-mcp", "x");
  const auto previous = fs::current_path();
  // Decoys now lie in both the current folder and the one HOME will name, so a fallback to either
  // would find a worker script.
  fs::current_path(root.path() / "cwd");
  ::setenv("HOME", root.path().c_str(), 1);
  ::unsetenv("CORVANE_WORKER_ENTRY");
  // Left without any folder, so whatever is found could only come from a place the caller didn't
  // name.
  ResourceLocations nowhere;
  auto entry = resolve_worker_entry(nowhere);
  auto tool = locate_mcp_binary(nowhere);
  // Both results are already held, so the folder is restored before the checks and before the
  // scratch tree is removed.
  fs::current_path(previous);
  EXPECT_FALSE(entry);
  EXPECT_FALSE(tool);
}

TEST(WorkerLocation, McpToolAndBrowserBundle) {
  ScratchDir root;
  ResourceLocations where{root.path() / "res", root.path() / "exe"};
  EXPECT_FALSE(locate_mcp_binary(where));
  EXPECT_FALSE(resolve_cloak_bin_dir(where));

  // Files are added from lowest to highest preference and earlier ones stay, so each new answer
  // shows that the newcomer outranks what was found before.
  write_text(root.path() / "exe/zodedaz-mcp", "x");
  EXPECT_EQ(locate_mcp_binary(where), root.path() / "exe/zodedaz-mcp");
  write_text(root.path() / "res/mcp-bin/zodedaz-mcp", "x");
  EXPECT_EQ(locate_mcp_binary(where), root.path() / "res/mcp-bin/zodedaz-mcp");
  write_text(root.path() / "res/mcp-bin/zodedaz-mcp.exe", "x");
  EXPECT_EQ(locate_mcp_binary(where), root.path() / "res/mcp-bin/zodedaz-mcp.exe");

  // The right name is not enough: a plain file there must not be taken for the bundle folder.
  write_text(root.path() / "res/cloak-bin", "a file, not a folder");
  EXPECT_FALSE(resolve_cloak_bin_dir(where));
  // The file has to go first, because a folder can't be created under a name a plain file holds.
  fs::remove(root.path() / "res/cloak-bin");
  fs::create_directories(root.path() / "res/cloak-bin");
  EXPECT_EQ(resolve_cloak_bin_dir(where), root.path() / "res/cloak-bin");
}

TEST(WorkerLocation, AnInstalledCopyRunsThePythonOfItsPrefix) {
  ScratchDir root;
  const auto bin = root.path() / "usr/bin";
  // The installed layout is share/<identifier> and bin under one prefix. Here the prefix is usr,
  // so the interpreter expected is usr/bin/python3.
  const auto share = root.path() / "usr/share" / kAppIdentifier;
  fs::create_directories(share);
  ResourceLocations installed{share, bin};
  EXPECT_FALSE(installed_python(installed)) << "no python3 in the prefix: the one on PATH";
  write_text(bin / "python3", "#!/bin/sh\n");
  EXPECT_FALSE(installed_python(installed)) << "not executable";
  // Adds the one bit and keeps the others, so the changed answer is due to the execute permission
  // alone.
  fs::permissions(bin / "python3", fs::perms::owner_exec, fs::perm_options::add);
  EXPECT_EQ(installed_python(installed), bin / "python3");
  // The same resources named through another spelling of the path still count as installed.
  EXPECT_EQ(installed_python({bin / ".." / "share" / kAppIdentifier, bin}), bin / "python3");
  // A program tree with its resources beside it (a build or an unpacked release) keeps the first on PATH.
  EXPECT_FALSE(installed_python({bin / "resources", bin}));
  // bin/python3 is executable by now, yet without a resource folder nothing marks the copy as
  // installed.
  EXPECT_FALSE(installed_python({std::nullopt, bin}));
}

TEST(WorkerLocation, EntryAtLaunchTime) {
  // Compared in full, including the two periods where the stored error meets the sentence added
  // after it.
  const std::string wrapped =
      "Worker binary is missing from app package. Cannot find marlix-worker/worker.py or bundled binary. Set "
      "CORVANE_WORKER_ENTRY.. Rebuild installer with worker resource included.";
  WorkerState found;
  found.worker_entry = "/opt/w/worker.py";
  EXPECT_EQ(get_worker_entry(found).value(), "/opt/w/worker.py");

  WorkerState missing;
  *missing.worker_entry_error.lock("").value() = kWorkerEntryMissing;
  EXPECT_EQ(get_worker_entry(missing).error(), wrapped);

  // Neither an entry nor an error was stored, so a generic reason takes the error's place inside
  // the same wrapping text.
  WorkerState unknown;
  EXPECT_EQ(get_worker_entry(unknown).error(),
            "Worker binary is missing from app package. Unknown worker entry resolution error. Rebuild installer with "
            "worker resource included.");

  // A poisoned lock is reported by its own message, without the wrapping used for a missing entry.
  WorkerState broken;
  broken.worker_entry_error.poison_for_test();
  EXPECT_EQ(get_worker_entry(broken).error(), "Failed to lock worker entry error state");
}

TEST(CloakCache, CopiesANestedBundleIntoAnEmptyCacheOnly) {
  ScratchDir root;
  const auto bundle = root.path() / "bundle";
  write_text(bundle / "chrome", "binary");
  write_text(bundle / "lib/deep/one.so", "1");
  fs::create_directories(bundle / "empty");
  // The parent "app" doesn't exist yet either, so preparing the cache has to create the whole
  // path.
  const auto cache = root.path() / "app/cloak-cache";

  ASSERT_TRUE(prepare_cloak_cache(bundle, cache));
  EXPECT_EQ(testing::read_text(cache / "chrome"), "binary");
  EXPECT_EQ(testing::read_text(cache / "lib/deep/one.so"), "1");
  EXPECT_TRUE(fs::is_directory(cache / "empty"));

  // Anything in the cache, even one stray file, means done.
  ScratchDir other;
  const auto stray_cache = other.path() / "cache";
  write_text(stray_cache / "stray.txt", "s");
  ASSERT_TRUE(prepare_cloak_cache(bundle, stray_cache));
  EXPECT_FALSE(fs::exists(stray_cache / "chrome"));
}

TEST(CloakCache, AFailedCopyLeavesTheCacheEmptySoTheNextLaunchRetries) {
  ScratchDir root;
  const auto bundle = root.path() / "bundle";
  write_text(bundle / "a-first", "1");
  // A link to nothing can't be copied, which makes the copy fail although a-first is readable.
  fs::create_symlink(root.path() / "missing-target", bundle / "broken-link");
  const auto cache = root.path() / "cache";

  auto first = prepare_cloak_cache(bundle, cache);
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("Không copy được ")) << first.error();
  // A leftover a-first would count as a finished cache and block every later copy. is_empty throws
  // on a missing path, so this also needs the cache folder to exist.
  EXPECT_TRUE(fs::is_empty(cache));
  EXPECT_FALSE(fs::exists(root.path() / ".cache.partial"));

  fs::remove(bundle / "broken-link");
  ASSERT_TRUE(prepare_cloak_cache(bundle, cache));
  EXPECT_EQ(testing::read_text(cache / "a-first"), "1");
}

TEST(CloakCache, ErrorTexts) {
  ScratchDir root;
  write_text(root.path() / "file", "x");
  // The parent of the requested cache is a plain file, so creating the folder fails whatever the
  // permissions are.
  auto uncreatable = prepare_cloak_cache(root.path(), root.path() / "file/cache");
  ASSERT_FALSE(uncreatable);
  EXPECT_TRUE(uncreatable.error().starts_with("Không tạo được thư mục cache cloak " +
                                              (root.path() / "file/cache").string() + ": "))
      << uncreatable.error();

  auto unreadable = copy_dir_recursive(root.path() / "no-bundle", root.path());
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(),
            "Không đọc được " + (root.path() / "no-bundle").string() + ": No such file or directory");

  // A link cycle ends in an error instead of endless recursion.
  fs::create_directories(root.path() / "loop");
  // loop/self leads back to loop, so self/self/... can be followed until the system refuses to
  // resolve more links.
  fs::create_directory_symlink(root.path() / "loop", root.path() / "loop/self");
  fs::create_directories(root.path() / "target");
  auto cycle = copy_dir_recursive(root.path() / "loop", root.path() / "target");
  ASSERT_FALSE(cycle);
  // Only the system's reason is matched, since the depth at which the path fails isn't fixed here.
  EXPECT_NE(cycle.error().find("Too many levels of symbolic links"), std::string::npos) << cycle.error();
}

}  // namespace
}  // namespace corvane
