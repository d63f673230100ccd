/*
 * Tests the snapshot used for rollback. cleanRelPath confines paths to the workspace, Capture
 * copies named regular files into a private qel-snapshot- folder, and captureWorkspace records
 * every file so that restore can put contents back and remove whatever a run added. The fixture
 * points the temp variable at its own tmp folder, so PrivateFolders can list every private folder
 * a snapshot makes, and each test checks that failures, Close and destruction leave none behind.
 * The link tests check that neither capture nor restore follows a symbolic link out of the
 * workspace.
 */
#include "sandbox/snapshot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/file.h"
#include "base/path.h"
#include "support/fs_fixture.h"

namespace qel::sandbox {
namespace {

namespace host = path::host;

#ifdef _WIN32
// The temp folder lookup reads TMP on Windows and TMPDIR elsewhere; the fixture overrides
// whichever applies.
constexpr bool kWindows = true;
constexpr const char* kTempVar = "TMP";
#else
constexpr bool kWindows = false;
constexpr const char* kTempVar = "TMPDIR";
#endif

// Turns '/' into '\' on Windows, so that expected paths match the host form the snapshot code
// returns.
std::string H(std::string p) {
  if (kWindows) std::replace(p.begin(), p.end(), '/', '\\');
  return p;
}

// A workspace plus a temporary folder of its own, so that the test can see every private folder
// a snapshot makes and check that none is left.
class SnapshotFs : public ::testing::Test {
 protected:
  // Member order matters here. scratch_ is built before tmp_dir_ is computed from it, temp_env_
  // then reads the finished tmp_dir_, and in destruction the environment is restored before the
  // scratch folders are removed.
  SnapshotFs() : tmp_dir_(scratch_.At("tmp")), temp_env_(kTempVar, tmp_dir_.c_str()) {
    scratch_.Mkdir("ws");
    scratch_.Mkdir("tmp");
    scratch_.Mkdir("out");
    root_ = scratch_.At("ws");
  }
  void Put(const std::string& rel, const std::string& data, uint32_t perm = 0644) {
    scratch_.Write(H("ws/" + rel), data, perm);
  }
  std::string Get(const std::string& rel) const { return scratch_.Read(H("ws/" + rel)); }
  bool Has(const std::string& rel) const { return scratch_.Exists(H("ws/" + rel)); }
  std::string Ws(const std::string& rel) const { return host::Join(root_, H(rel)); }
  // Looks at the top level only. Returning ErrSkipDir for every entry except the root stops Walk
  // from descending, so each private folder counts once, by its base name.
  std::vector<std::string> PrivateFolders() const {
    std::vector<std::string> found;
    (void)path::Walk(tmp_dir_, [&](const std::string& p, path::FileType) -> Status {
      if (p != tmp_dir_) found.push_back(host::Base(p));
      return p == tmp_dir_ ? Status{} : Fail(path::ErrSkipDir);
    });
    return found;
  }

  testing::ScratchDir scratch_;
  std::string tmp_dir_;
  testing::ScopedEnv temp_env_;
  std::string root_;
};

// An empty want means the path is refused. "sub/../f.txt" cleans to "f.txt", and an absolute path
// inside the root becomes relative. "." and the root itself clean to the root and are refused.
// root_ + "x" shares the root as a string prefix but is a sibling folder, so it is refused too.
TEST_F(SnapshotFs, CleanRelPath) {
  struct Case {
    std::string in;
    std::string want;  // empty: escapes
  };
  const Case cases[] = {
      {H("sub/../f.txt"), "f.txt"},
      {H("a/./b"), H("a/b")},
      {Ws("a/b"), H("a/b")},
      {".", ""},
      {H("../x"), ""},
      {"..", ""},
      {root_, ""},
      {scratch_.At("out"), ""},
      {root_ + "x", ""},
  };
  for (const auto& c : cases) {
    auto got = cleanRelPath(root_, c.in);
    if (c.want.empty()) {
      ASSERT_FALSE(got.has_value()) << c.in << " gave " << *got;
      EXPECT_EQ(got.error().text(), "snapshot path escapes workspace");
      EXPECT_TRUE(Is(got.error(), ErrSnapshotEscapes));
    } else {
      ASSERT_TRUE(got.has_value()) << c.in;
      EXPECT_EQ(*got, c.want);
    }
  }
}

// Every case must fail and leave no private folder. f.txt comes first where paths are given, so
// failing on a later path also has to clean up a partly filled folder. The missing-file and
// missing-root cases are checked only for failure, not for their text.
TEST_F(SnapshotFs, CaptureFailuresLeaveNoPrivateFolder) {
  Put("f.txt", "x");
  scratch_.Mkdir(H("ws/sub"));
  struct Case {
    std::string root;
    std::vector<std::string> paths;
    std::string error;  // exact text; empty: only checked to fail
  };
  const Case cases[] = {
      {root_, {}, "snapshot requires a root and at least one path"},
      {"", {"f.txt"}, "snapshot requires a root and at least one path"},
      {root_, {"f.txt", "sub"}, "snapshot path is not a regular file: sub"},
      {root_, {"f.txt", H("../out")}, "snapshot path escapes workspace"},
      {root_, {"f.txt", "missing"}, ""},
      {Ws("missing"), {"f.txt"}, ""},
  };
  for (const auto& c : cases) {
    auto got = Capture(c.root, c.paths);
    ASSERT_FALSE(got.has_value());
    if (!c.error.empty()) {
      EXPECT_EQ(got.error().text(), c.error);
    }
    EXPECT_TRUE(PrivateFolders().empty()) << got.error().text();
  }
}

// hello.txt is listed twice, so the manifest has two entries. Each is keyed by its relative path
// and holds a hex digest of the captured content; an empty file gets a digest too.
TEST_F(SnapshotFs, LifecycleAndManifest) {
  Put("hello.txt", "hello");
  Put(H("d/e.txt"), "");
  auto snap = Capture(root_, {"hello.txt", H("d/e.txt"), "hello.txt"});
  ASSERT_TRUE(snap.has_value()) << snap.error().text();
  auto manifest = (*snap)->Manifest();
  ASSERT_EQ(manifest.size(), 2u);
  EXPECT_EQ(manifest["hello.txt"],
            "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
  EXPECT_EQ(manifest[H("d/e.txt")],
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string dir = (*snap)->PrivateDir();
  // rfind with position 0 tests for a prefix; it returns 0 only when the base name starts with
  // qel-snapshot-.
  EXPECT_EQ(host::Base(dir).rfind("qel-snapshot-", 0), 0u);
  EXPECT_EQ(PrivateFolders().size(), 1u);
#ifndef _WIN32
  // The private copies are for the owner only: folders 0700 and files 0600, whatever the 0644 of
  // the workspace files.
  EXPECT_EQ(path::Lstat(dir)->mode, 0700u);
  EXPECT_EQ(path::Lstat(host::Join(dir, "hello.txt"))->mode, 0600u);
  EXPECT_EQ(path::Lstat(host::Join(dir, "d"))->mode, 0700u);
#endif
  Put("hello.txt", "changed");
  // Restore can be repeated and Close can be called twice. After Close the private folder is gone
  // and Restore fails with "snapshot is closed".
  ASSERT_TRUE((*snap)->Restore().has_value());
  ASSERT_TRUE((*snap)->Restore().has_value()) << "restore may run more than once";
  EXPECT_EQ(Get("hello.txt"), "hello");
  ASSERT_TRUE((*snap)->Close().has_value());
  ASSERT_TRUE((*snap)->Close().has_value());
  EXPECT_FALSE(path::Lstat(dir).has_value());
  auto after = (*snap)->Restore();
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().text(), "snapshot is closed");

  // Dropping an open snapshot also removes its copies.
  auto dropped = Capture(root_, {"hello.txt"});
  ASSERT_TRUE(dropped.has_value());
  // reset destroys the snapshot without calling Close, and its destructor must still remove the
  // private folder.
  dropped->reset();
  EXPECT_TRUE(PrivateFolders().empty());
}

// The private copy of sub/b.txt is overwritten after capture. Restore checks each copy against the
// digest recorded at capture and stops with ErrCopyHashMismatch, naming that path. a.txt was
// restored before the check failed, and the forged bytes never reach the workspace.
TEST_F(SnapshotFs, AlteredCopyIsRefused) {
  Put("a.txt", "a");
  Put(H("sub/b.txt"), "b");
  auto ws = captureWorkspace(root_);
  ASSERT_TRUE(ws.has_value()) << ws.error().text();
  Put("a.txt", "child wrote this");
  Put(H("sub/b.txt"), "child wrote this too");
  ASSERT_TRUE(WriteFile(host::Join(ws->snap->PrivateDir(), H("sub/b.txt")), "forged", 0600));
  auto st = ws->restore(root_);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "snapshot copy hash mismatch: " + H("sub/b.txt"));
  EXPECT_TRUE(Is(st.error(), ErrCopyHashMismatch));
  EXPECT_EQ(Get("a.txt"), "a") << "files before the refused one stay restored";
  EXPECT_EQ(Get(H("sub/b.txt")), "child wrote this too") << "the forged copy is never written";
  ws->close();
  EXPECT_TRUE(PrivateFolders().empty());
}

// Six regular files are recorded, and the empty folder is not. The simulated run edits, deletes,
// adds files, folders and a link. Restore brings back recorded contents and permission bits,
// including read-only files that were deleted, and removes everything unrecorded, even
// empty_before.
TEST_F(SnapshotFs, RollbackUndoesTheRun) {
  Put("changed.txt", "original");
  Put("deleted.txt", "keep me");
  Put("ro.txt", "read only", 0444);
  Put("ro_deleted.txt", "read only too", 0444);
  Put(H("sub/kept.txt"), "kept");
  Put(H("emptied/only.txt"), "only");
  scratch_.Mkdir(H("ws/empty_before"));
  auto ws = captureWorkspace(root_);
  ASSERT_TRUE(ws.has_value()) << ws.error().text();
  EXPECT_EQ(ws->files.size(), 6u);

  // What a run might do.
  Put("changed.txt", "tampered, and longer than before");
  ASSERT_TRUE(path::Remove(Ws("deleted.txt")));
  ASSERT_TRUE(path::Remove(Ws("ro_deleted.txt")));
  ASSERT_TRUE(path::Remove(Ws("emptied/only.txt")));
  Put("new.txt", "new");
  Put(H("newdir/a/b.txt"), "deep");
  Put(H("sub/new.txt"), "new in old folder");
  scratch_.Mkdir(H("ws/new_empty"));
  // MakeSymlink returns an empty reason on success. On hosts that cannot make links, the link
  // check after restore is skipped.
  const bool linked = testing::MakeSymlink(Ws("changed.txt"), Ws("new_link")).empty();

  ASSERT_TRUE(ws->restore(root_).has_value());
  EXPECT_EQ(Get("changed.txt"), "original");
  EXPECT_EQ(Get("deleted.txt"), "keep me");
  EXPECT_EQ(Get("ro.txt"), "read only");
  EXPECT_EQ(path::Stat(Ws("ro.txt"))->mode & 0222, 0u) << "keeps its own bits";
  EXPECT_EQ(Get("ro_deleted.txt"), "read only too");
  EXPECT_EQ(path::Stat(Ws("ro_deleted.txt"))->mode & 0222, 0u) << "recreated with its bits";
  EXPECT_EQ(Get(H("sub/kept.txt")), "kept");
  EXPECT_EQ(Get(H("emptied/only.txt")), "only");
  EXPECT_FALSE(Has("new.txt"));
  EXPECT_FALSE(Has("newdir"));
  EXPECT_FALSE(Has(H("sub/new.txt")));
  EXPECT_FALSE(Has("new_empty"));
  EXPECT_FALSE(Has("empty_before")) << "folders are not recorded; an empty one goes";
  if (linked) {
    auto info = path::Lstat(Ws("new_link"));
    ASSERT_TRUE(info.has_value()) << "links are left alone";
    EXPECT_EQ(info->type, path::FileType::kSymlink);
  }
  ws->close();
  EXPECT_TRUE(PrivateFolders().empty());
}

// When the workspace holds only folders, no private folder is made and snap is null. Restore still
// removes everything added afterwards, empty folders included, but keeps the root.
TEST_F(SnapshotFs, WorkspaceWithoutFilesMakesNoPrivateFolder) {
  scratch_.Mkdir(H("ws/a/b"));
  auto ws = captureWorkspace(root_);
  ASSERT_TRUE(ws.has_value()) << ws.error().text();
  EXPECT_EQ(ws->snap, nullptr);
  EXPECT_TRUE(ws->files.empty());
  EXPECT_TRUE(PrivateFolders().empty());
  Put(H("a/new.txt"), "x");
  Put("top.txt", "x");
  ASSERT_TRUE(ws->restore(root_).has_value());
  EXPECT_FALSE(Has("a"));
  EXPECT_FALSE(Has("top.txt"));
  EXPECT_TRUE(path::Stat(root_).has_value()) << "the root itself stays";
  ws->close();
}

// The run swaps victim.txt for a link to out/outside.txt and dir for a link to out/dir. Restore
// must replace each link with a regular file or a real folder instead of writing through it, so
// outside.txt keeps its content and out/dir stays empty.
TEST_F(SnapshotFs, LinksPlantedByTheRunAreNeverWrittenThrough) {
  Put("victim.txt", "workspace content");
  Put(H("dir/inner.txt"), "inner content");
  scratch_.Write(H("out/outside.txt"), "outside content");
  scratch_.Mkdir(H("out/dir"));
  auto ws = captureWorkspace(root_);
  ASSERT_TRUE(ws.has_value());
  // The run swaps a captured file and a captured folder for links that lead out.
  ASSERT_TRUE(path::Remove(Ws("victim.txt")));
  ASSERT_TRUE(path::RemoveAll(Ws("dir")));
  if (auto why = testing::MakeSymlink(scratch_.At(H("out/outside.txt")), Ws("victim.txt"));
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  ASSERT_EQ(testing::MakeSymlink(scratch_.At(H("out/dir")), Ws("dir")), "");

  ASSERT_TRUE(ws->restore(root_).has_value());
  EXPECT_EQ(scratch_.Read(H("out/outside.txt")), "outside content");
  EXPECT_FALSE(scratch_.Exists(H("out/dir/inner.txt")));
  EXPECT_EQ(path::Lstat(Ws("victim.txt"))->type, path::FileType::kRegular);
  EXPECT_EQ(Get("victim.txt"), "workspace content");
  EXPECT_EQ(path::Lstat(Ws("dir"))->type, path::FileType::kDirectory);
  EXPECT_EQ(Get(H("dir/inner.txt")), "inner content");
  ws->close();
}

// captureWorkspace skips links entirely. Capture refuses a link named directly as not a regular
// file, and refuses a path through a linked folder as escaping, so the secret is never copied.
TEST_F(SnapshotFs, CaptureNeverReadsThroughLinks) {
  scratch_.Write(H("out/secret"), "secret");
  Put("plain.txt", "x");
  if (auto why = testing::MakeSymlink(scratch_.At("out"), Ws("linkdir")); !why.empty()) {
    GTEST_SKIP() << why;
  }
  ASSERT_EQ(testing::MakeSymlink(scratch_.At(H("out/secret")), Ws("link")), "");
  auto ws = captureWorkspace(root_);
  ASSERT_TRUE(ws.has_value()) << ws.error().text();
  EXPECT_EQ(ws->files.size(), 1u) << "only plain.txt; links are not captured";
  auto direct = Capture(root_, {"link"});
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error().text(), "snapshot path is not a regular file: link");
  auto through = Capture(root_, {H("linkdir/secret")});
  ASSERT_FALSE(through.has_value());
  EXPECT_TRUE(Is(through.error(), ErrSnapshotEscapes)) << through.error().text();
  ws->close();
  EXPECT_TRUE(PrivateFolders().empty());
}

}  // namespace
}  // namespace qel::sandbox
