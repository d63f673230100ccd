/*
 * Tests the path library in two layers. The lexical functions in path::posix and path::windows
 * work on strings alone, so both rule sets are checked on every host. The host functions touch the
 * real file system through ScratchDir. Tests that need symbolic links call MakeSymlink and skip
 * with its reason when the host cannot make them. LookPath runs with PATH, PATHEXT and the current
 * folder swapped by ScopedEnv and ScopedCwd. Those objects restore the old values in reverse order
 * of construction.
 */
#include "base/path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fs_fixture.h"

namespace qel {
namespace {

namespace posix = path::posix;
namespace win = path::windows;

// One input and the expected result for string-to-string functions such as Clean.
struct Case1 {
  const char* in;
  const char* want;
};

// A ".." at the root is dropped, as in "/../a" giving "/a". A ".." in a relative path is kept once
// nothing is left to cancel: "a/../.." gives "..". A backslash is an ordinary character under
// posix rules.
TEST(PathPosix, Clean) {
  const Case1 cases[] = {
      {"", "."},           {".", "."},          {"a//b/", "a/b"},   {"/../a", "/a"},
      {"a/../..", ".."},   {"./a/./b", "a/b"},  {"/", "/"},         {"../../x/../y", "../../y"},
      {"a\\b", "a\\b"},    {"/a/b/../../..", "/"}, {"//x", "/x"},   {"a/..", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(posix::Clean(c.in), c.want) << c.in;
}

// Forward slashes become backslashes, and the volume name is kept apart from the rest. A
// drive-relative path can still climb, so "C:a\..\.." gives "C:..". A bare "C:" gains a "."
// element.
TEST(PathWindows, Clean) {
  const Case1 cases[] = {
      {R"(C:\a\..\..\b)", R"(C:\b)"},
      {R"(C:a\..\..)", R"(C:..)"},
      {R"(c:/x//y/)", R"(c:\x\y)"},
      {R"(\\host\share\..\x)", R"(\\host\share\x)"},
      {R"(\\host\share)", R"(\\host\share)"},
      {R"(//host/share/x/)", R"(\\host\share\x)"},
      {"C:", "C:."},
      {"", "."},
      {R"(a\..\C:x)", R"(.\C:x)"},              // never conjures a drive out of a relative path
      {R"(\a\..\??\C:\x)", R"(\.\??\C:\x)"},    // nor a device path out of a rooted one
      {R"(\\?\C:\a\..\b)", R"(\\?\C:\b)"},
      {R"(\\.\pipe\x)", R"(\\.\pipe\x)"},
      {R"(\..\a)", R"(\a)"},
      {R"(a/b\c)", R"(a\b\c)"},
  };
  for (const auto& c : cases) EXPECT_EQ(win::Clean(c.in), c.want) << c.in;
}

// The volume length counts the prefix before the path proper. "\\host\share" is 12 characters,
// "\\?\C:" is 6, and "\\.\UNC\h\s" is 11. A path is absolute only with a volume and a root, so
// "C:x" and "\x" are not.
TEST(PathWindows, VolumesAndAbsoluteness) {
  struct Case {
    const char* in;
    size_t volume;
    bool abs;
  };
  const Case cases[] = {
      {R"(C:\x)", 2, true},
      {"C:x", 2, false},
      {"C:", 2, false},
      {R"(\x)", 0, false},
      {"/x", 0, false},
      {"x", 0, false},
      {R"(\\host\share\x)", 12, true},
      {R"(\\?\C:\x)", 6, true},
      {R"(\\.\COM1)", 8, true},
      {R"(\\.\UNC\h\s\x)", 11, true},
      {R"(\\?\UNC\h\s\x)", 11, true},
      {R"(\??\C:\x)", 6, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win::VolumeNameLen(c.in), c.volume) << c.in;
    EXPECT_EQ(win::IsAbs(c.in), c.abs) << c.in;
  }
  // Posix rules see "C:\x" as a single relative element.
  EXPECT_TRUE(posix::IsAbs("/x"));
  EXPECT_FALSE(posix::IsAbs(R"(C:\x)"));
}

// Join cleans its result and ignores empty parts, so "/ws" + "../../x" gives "/x". Under posix
// rules backslashes stay literal, which is why the Windows-shaped inputs come out mixed.
TEST(PathBoth, Join) {
  struct Case {
    const char* a;
    const char* b;
    const char* posix;
    const char* windows;
  };
  const Case cases[] = {
      {"/ws", "a/b", "/ws/a/b", R"(\ws\a\b)"},
      {R"(C:\ws)", R"(a\b)", R"(C:\ws/a\b)", R"(C:\ws\a\b)"},
      {"C:", "x", "C:/x", "C:x"},
      {"/ws/", "/x", "/ws/x", R"(\ws\x)"},
      {R"(C:\ws\)", R"(\\x)", R"(C:\ws\/\\x)", R"(C:\ws\x)"},  // no UNC made from two parts
      {"", "a", "a", "a"},
      {"a", "", "a", "a"},
      {"/ws", "../../x", "/x", R"(\x)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(posix::Join(c.a, c.b), c.posix) << c.a << " + " << c.b;
    EXPECT_EQ(win::Join(c.a, c.b), c.windows) << c.a << " + " << c.b;
  }
}

// Rel fails when the two paths cannot be related: different volumes, one rooted and one relative,
// or a base that climbs with "..". Windows compares drive letters and elements without regard to
// letter case.
TEST(PathBoth, Rel) {
  struct Case {
    const char* base;
    const char* target;
    const char* want;  // nullptr: must fail
  };
  const Case windows_cases[] = {
      {R"(C:\ws)", R"(C:\ws\a\b)", R"(a\b)"},
      {R"(C:\WS)", R"(c:/ws/A)", "A"},  // letter case of elements and drive ignored
      {R"(C:\ws)", R"(C:\ws)", "."},
      {R"(C:\ws)", R"(C:\other)", R"(..\other)"},
      {R"(C:\ws)", R"(C:\wsx)", R"(..\wsx)"},
      {R"(C:\a\b)", R"(C:\a)", ".."},
      {R"(C:\ws)", R"(D:\ws)", nullptr},           // other volume
      {R"(C:\ws)", R"(\\?\C:\ws\x)", nullptr},     // device form is another volume name
      {R"(C:\ws)", R"(\\host\share\x)", nullptr},  // UNC
      {R"(C:\ws)", R"(ws)", nullptr},              // rooted against relative
      {R"(\\h\s)", R"(\\H\S\x)", "x"},
      {R"(..\a)", "b", nullptr},                   // base climbs beyond target
  };
  for (const auto& c : windows_cases) {
    auto got = win::Rel(c.base, c.target);
    if (c.want == nullptr) {
      // gtest builds the message only when the expectation fails, which is only when got holds a
      // value, so *got is read only then.
      EXPECT_FALSE(got.has_value()) << c.base << " -> " << c.target << " gave " << *got;
    } else {
      ASSERT_TRUE(got.has_value()) << c.base << " -> " << c.target << ": " << got.error().text();
      EXPECT_EQ(*got, c.want) << c.base << " -> " << c.target;
    }
  }
  // Posix comparison is by exact bytes, so "/WS/a" is a sibling of "/ws", not a child of it.
  const Case posix_cases[] = {
      {"/ws", "/ws/a", "a"},
      {"/ws", "/WS/a", "../WS/a"},  // letter case matters
      {"/a/b", "/a", ".."},
      {"/ws", "ws", nullptr},
      {"../x", "y", nullptr},
      {"a", "b", "../b"},
      {"/", "/a/b", "a/b"},
  };
  for (const auto& c : posix_cases) {
    auto got = posix::Rel(c.base, c.target);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.base << " -> " << c.target;
    } else {
      ASSERT_TRUE(got.has_value()) << c.base << " -> " << c.target;
      EXPECT_EQ(*got, c.want) << c.base << " -> " << c.target;
    }
  }
}

// Base ignores trailing separators, and Ext looks only at the last dot of the last element.
TEST(PathBoth, BaseDirExt) {
  EXPECT_EQ(posix::Base("/a/b.tar.gz/"), "b.tar.gz");
  EXPECT_EQ(posix::Base("/"), "/");
  EXPECT_EQ(posix::Dir("/a/b"), "/a");
  EXPECT_EQ(posix::Dir("b"), ".");
  EXPECT_EQ(posix::Ext("/a.d/b"), "");
  EXPECT_EQ(posix::Ext("x.tar.gz"), ".gz");
  EXPECT_EQ(win::Base(R"(C:\tools\Python.EXE)"), "Python.EXE");
  EXPECT_EQ(win::Base("C:/a/b/"), "b");
  EXPECT_EQ(win::Dir(R"(C:\a\b)"), R"(C:\a)");
  // Dir keeps the root separator when the parent is the volume root.
  EXPECT_EQ(win::Dir(R"(C:\a)"), R"(C:\)");
  EXPECT_EQ(win::Ext(R"(C:\a.d\python)"), "");
  EXPECT_EQ(win::Ext(R"(C:\a\python.exe)"), ".exe");
}

// Reserved device names match regardless of letter case, trailing spaces, any extension or a
// ":stream" suffix. Superscript digits count for COM and LPT. A name with no digit or with two
// digits is not reserved.
TEST(PathWindows, DeviceNamesAndDriveRelativeForms) {
  struct Case {
    const char* element;
    bool reserved;
  };
  const Case cases[] = {
      {"CON", true},       {"con.txt", true},   {"Nul  ", true},     {"aux:stream", true},
      {"COM1", true},      {"lpt0", true},      {"COM\u00b9", true}, {"CONIN$", true},
      {"nul.tar.gz", true}, {"COM", false},     {"COM10", false},    {"console", false},
      {"null", false},     {"x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(win::IsReservedName(c.element), c.reserved) << c.element;
  // HasReservedElement tests every element, so a reserved folder name in the middle counts too.
  EXPECT_TRUE(win::HasReservedElement(R"(C:\ws\sub\nul.txt)"));
  EXPECT_TRUE(win::HasReservedElement(R"(C:\ws\CON\x)"));
  EXPECT_FALSE(win::HasReservedElement(R"(C:\ws\sub\null.txt)"));

  // Drive-relative means a drive letter with no separator after it.
  EXPECT_TRUE(win::IsDriveRelative("C:x"));
  EXPECT_TRUE(win::IsDriveRelative("d:"));
  EXPECT_FALSE(win::IsDriveRelative(R"(C:\x)"));
  EXPECT_FALSE(win::IsDriveRelative("x"));
}

TEST(PathBoth, SplitListAndComparison) {
  // Empty entries are dropped. On Windows a quoted entry may contain ';', and its quotes are
  // removed.
  EXPECT_EQ(posix::SplitList("/a::/b:"), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(win::SplitList(R"(C:\a;"C:\b;c";;D:\)"),
            (std::vector<std::string>{R"(C:\a)", R"(C:\b;c)", R"(D:\)"}));
  // Windows element comparison ignores letter case; posix comparison does not.
  EXPECT_TRUE(win::SameElement("Python.EXE", "python.exe"));
  EXPECT_FALSE(posix::SameElement("Python", "python"));
}

// ---- host functions -------------------------------------------------------------------------

TEST(PathHost, WalkVisitsInByteOrderWithoutFollowingLinks) {
  // Walk reports the root as "." and a folder before its contents, with names sorted by byte. So
  // "C" (0x43) comes before "a" (0x61), and "a" comes before "a.txt" because it is a prefix of it.
  testing::ScratchDir dir;
  dir.Write("b", "");
  dir.Write("a.txt", "");
  dir.Write("C", "");  // upper case sorts first; (B would be b on Windows)
  dir.Write(path::host::Join("a", "x"), "");
  dir.Mkdir("empty");
  // When the host cannot make links, no link entry is expected.
  const bool linked = testing::MakeSymlink(dir.At("a"), dir.At("link")).empty();
  std::vector<std::string> seen;
  auto st = path::Walk(dir.root(), [&](const std::string& p, path::FileType type) -> Status {
    auto rel = path::host::Rel(dir.root(), p);
    EXPECT_TRUE(rel.has_value());
    std::string tag = type == path::FileType::kDirectory ? "d"
                      : type == path::FileType::kSymlink ? "l"
                      : type == path::FileType::kRegular ? "f"
                                                         : "?";
    // Links are tagged and not entered, so nothing under "link" appears.
    seen.push_back(tag + " " + *rel);
    return {};
  });
  ASSERT_TRUE(st.has_value()) << st.error().text();
  std::vector<std::string> want = {"d .", "f C", "d a", "f " + path::host::Join("a", "x"),
                                   "f a.txt", "f b", "d empty"};
  if (linked) want.push_back("l link");
  EXPECT_EQ(seen, want);
}

// The root is the first visit and "a" is the second. The error from that second visit must come
// back unchanged, with no third visit.
TEST(PathHost, WalkStopsAtTheFirstError) {
  testing::ScratchDir dir;
  dir.Write("a", "");
  dir.Write("b", "");
  int visits = 0;
  auto st = path::Walk(dir.root(), [&](const std::string&, path::FileType) -> Status {
    if (++visits == 2) return Fail(Error("stop here"));
    return {};
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "stop here");
  EXPECT_EQ(visits, 2);
  // A root that does not exist is itself an error.
  EXPECT_FALSE(path::Walk(dir.At("missing"), [](const std::string&, path::FileType) -> Status {
                 return {};
               }).has_value());
}

// The scratch root is already resolved, so a plain path resolves to itself. SameElement allows for
// letter case on Windows. A missing file and a path with an embedded NUL both fail.
TEST(PathHost, EvalSymlinksResolvesChainsAndNeedsTheFile) {
  testing::ScratchDir dir;
  dir.Write(path::host::Join("real", "f"), "x");
  auto plain = path::EvalSymlinks(dir.At(path::host::Join("real", "f")));
  ASSERT_TRUE(plain.has_value()) << plain.error().text();
  EXPECT_TRUE(path::host::SameElement(*plain, dir.At(path::host::Join("real", "f"))));
  EXPECT_FALSE(path::EvalSymlinks(dir.At("missing")).has_value());
  EXPECT_FALSE(path::EvalSymlinks(std::string("a\0b", 3)).has_value());

  if (auto why = testing::MakeSymlink(dir.At("real"), dir.At("l1")); !why.empty()) {
    GTEST_SKIP() << why;
  }
  // Makes the chain l2 to l1 to real, so resolving "l2/f" must follow two links.
  ASSERT_EQ(testing::MakeSymlink(dir.At("l1"), dir.At("l2")), "");
  auto chained = path::EvalSymlinks(dir.At(path::host::Join("l2", "f")));
  ASSERT_TRUE(chained.has_value()) << chained.error().text();
  EXPECT_TRUE(path::host::SameElement(*chained, *plain)) << *chained;
  auto info = path::Lstat(dir.At("l2"));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->type, path::FileType::kSymlink);
  // A dangling link can be made, but resolving it fails because the file is required.
  ASSERT_EQ(testing::MakeSymlink(dir.At("nowhere"), dir.At("dangling")), "");
  EXPECT_FALSE(path::EvalSymlinks(dir.At("dangling")).has_value());
}

// Each MkdirTemp call makes a distinct folder whose name starts with the prefix, with mode 0700 on
// POSIX.
TEST(PathHost, MkdirTempIsPrivateAndRemoveAllCleansUp) {
  testing::ScratchDir scratch;
  auto d = path::MkdirTemp(scratch.root(), "qel-snapshot-");
  ASSERT_TRUE(d.has_value()) << d.error().text();
  EXPECT_EQ(path::host::Base(*d).rfind("qel-snapshot-", 0), 0u);
  auto d2 = path::MkdirTemp(scratch.root(), "qel-snapshot-");
  ASSERT_TRUE(d2.has_value());
  EXPECT_NE(*d, *d2);
#ifndef _WIN32
  auto info = path::Lstat(*d);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->mode, 0700u);
#endif
  ASSERT_TRUE(path::MkdirAll(path::host::Join(*d, path::host::Join("x", "y")), 0700).has_value());
  // A read-only file inside the tree checks that RemoveAll can still delete it.
  ASSERT_TRUE(WriteFile(path::host::Join(*d, path::host::Join("x", "f")), "data", 0400));
  ASSERT_TRUE(path::RemoveAll(*d).has_value());
  EXPECT_FALSE(path::Lstat(*d).has_value());
  // A second RemoveAll on a path that is gone must still succeed.
  EXPECT_TRUE(path::RemoveAll(*d).has_value()) << "missing is success";
}

// Missing parents are made whatever the spelling: trailing or doubled separators, "." elements.
TEST(PathHost, MkdirAllMakesMissingParentsOfAnySpelling) {
  // Each spelling gets its own ScratchDir, so earlier folders never make a later one already
  // exist.
  const std::string sep(1, path::host::kSeparator);
  const std::string spellings[] = {
      "a" + sep + "b",
      "c" + sep + "d" + sep,
      "e" + sep + sep + "f" + sep + sep,
      "g" + sep + "." + sep + "h",
  };
  for (const std::string& rel : spellings) {
    testing::ScratchDir dir;
    std::string target = dir.root() + sep + rel;
    ASSERT_TRUE(path::MkdirAll(target, 0700).has_value()) << rel;
    auto info = path::Stat(path::host::Clean(target));
    ASSERT_TRUE(info.has_value()) << rel;
    EXPECT_EQ(info->type, path::FileType::kDirectory) << rel;
    // MkdirAll on a folder that already exists succeeds.
    EXPECT_TRUE(path::MkdirAll(target, 0700).has_value()) << rel << ": already there";
  }
}

// Remove deletes a read-only file, and RemoveAll on a link removes the link alone while the file
// under the target stays readable.
TEST(PathHost, RemoveTakesLinksNotTargetsAndReadOnlyFiles) {
  testing::ScratchDir dir;
  dir.Write("ro", "x", 0444);
  ASSERT_TRUE(path::Remove(dir.At("ro")).has_value());
  EXPECT_FALSE(dir.Exists("ro"));
  dir.Write(path::host::Join("target", "keep"), "x");
  if (auto why = testing::MakeSymlink(dir.At("target"), dir.At("link")); !why.empty()) {
    GTEST_SKIP() << why;
  }
  ASSERT_TRUE(path::RemoveAll(dir.At("link")).has_value());
  EXPECT_FALSE(dir.Exists("link"));
  EXPECT_EQ(dir.Read(path::host::Join("target", "keep")), "x");
  // The link is already gone, and RemoveIfExists treats a missing path as success.
  EXPECT_TRUE(path::RemoveIfExists(dir.At("link")).has_value());
}

TEST(PathHost, ModesMirrorTheHost) {
  testing::ScratchDir dir;
  dir.Write("ro", "x", 0444);
  dir.Write("rw", "x", 0600);
  auto ro = path::Stat(dir.At("ro"));
  auto rw = path::Stat(dir.At("rw"));
  ASSERT_TRUE(ro && rw);
#ifdef _WIN32
  // Windows reports only the read-only attribute: read-only gives 0444, anything else 0666,
  // whatever mode was requested.
  EXPECT_EQ(ro->mode, 0444u);
  EXPECT_EQ(rw->mode, 0666u);
#else
  EXPECT_EQ(ro->mode, 0444u);
  EXPECT_EQ(rw->mode, 0600u);
#endif
  ASSERT_TRUE(path::Chmod(dir.At("ro"), 0644).has_value());
  // Chmod to 0644 must turn the owner write bit 0200 back on.
  EXPECT_NE(path::Stat(dir.At("ro"))->mode & 0200, 0u);
  EXPECT_EQ(path::Stat(dir.At("rw"))->size, 1u);
}

TEST(PathHost, ExecutableAndTempDirAreAbsolute) {
  auto exe = path::Executable();
  ASSERT_TRUE(exe.has_value()) << exe.error().text();
  EXPECT_TRUE(path::host::IsAbs(*exe)) << *exe;
  EXPECT_TRUE(path::Stat(*exe).has_value());
  std::string tmp = path::TempDir();
  EXPECT_TRUE(path::host::IsAbs(tmp)) << tmp;
  // A trailing separator is allowed only on a short root such as "C:\".
  EXPECT_FALSE(path::host::IsSeparator(tmp.back()) && tmp.size() > 3) << tmp;
  auto wd = path::Getwd();
  ASSERT_TRUE(wd.has_value());
  auto abs = path::Abs("x");
  ASSERT_TRUE(abs.has_value());
  // Abs of a relative path is the working folder joined with it.
  EXPECT_EQ(*abs, path::host::Join(*wd, "x"));
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

#ifdef _WIN32
// On Windows the name needs an extension listed in PATHEXT for "tool" to match it.
constexpr const char* kExe = "tool.exe";
#else
constexpr const char* kExe = "tool";
#endif

// Mode 0755 sets the execute bits that POSIX lookup needs. The content only has to exist.
void MakeExecutable(const testing::ScratchDir& dir, const std::string& rel) {
  dir.Write(rel, "#!/bin/sh\nexit 0\n", 0755);
}

// PATH lists an empty folder first, then two folders that each hold the tool, so the first match,
// in bin1, must win. Running from the empty folder keeps the current folder from supplying a
// match.
TEST(PathHost, LookPathFollowsPathAndRefusesTheCurrentFolder) {
  testing::ScratchDir dir;
  MakeExecutable(dir, path::host::Join("bin1", kExe));
  MakeExecutable(dir, path::host::Join("bin2", kExe));
  dir.Mkdir("empty");
#ifdef _WIN32
  const std::string list = dir.At("empty") + ";" + dir.At("bin1") + ";" + dir.At("bin2");
#else
  const std::string list = dir.At("empty") + ":" + dir.At("bin1") + ":" + dir.At("bin2");
#endif
  testing::ScopedEnv path_env("PATH", list.c_str());
  testing::ScopedEnv ext_env("PATHEXT", ".COM;.EXE");
  testing::ScopedCwd cwd(dir.At("empty"));

  auto hit = path::LookPath("tool");
  ASSERT_TRUE(hit.has_value()) << hit.error().text();
  EXPECT_TRUE(path::host::SameElement(*hit, dir.At(path::host::Join("bin1", kExe)))) << *hit;
  auto missing = path::LookPath("no-such-tool");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().text().find("not found"), std::string::npos);

#ifdef _WIN32
  {
    // The current folder holds another file of that name: the search must not pick either.
    testing::ScopedCwd in_bin2(dir.At("bin2"));
    // The current folder holds a tool.exe other than the one PATH finds in bin1, so the search
    // refuses rather than pick either.
    auto refused = path::LookPath("tool");
    ASSERT_FALSE(refused.has_value()) << *refused;
    EXPECT_NE(refused.error().text().find("relative to current directory"), std::string::npos);
  }
  {
    // ...unless it is the very file PATH finds first.
    testing::ScopedCwd in_bin1(dir.At("bin1"));
    // Here the current folder's file is the very file PATH finds first, so the search succeeds.
    EXPECT_TRUE(path::LookPath("tool").has_value());
  }
#else
  {
    dir.Write(path::host::Join("noexec", "plain"), "x", 0644);
    const std::string with_noexec = dir.At("noexec") + ":" + list;
    testing::ScopedEnv p2("PATH", with_noexec.c_str());
    // A file without the execute bit is skipped even though its folder comes first.
    EXPECT_FALSE(path::LookPath("plain").has_value()) << "execute bit required";
    testing::ScopedEnv p3("PATH", ("bin1:" + list).c_str());
    testing::ScopedCwd in_root(dir.root());
    // The entry "bin1" is relative, and run from the scratch root it would reach bin1/tool.
    // LookPath must refuse it. p3 overrides p2 while both live.
    EXPECT_FALSE(path::LookPath("tool").has_value()) << "relative PATH entry";
  }
#endif
}

}  // namespace
}  // namespace qel
