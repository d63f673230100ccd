/*
 * Tests the vetting that turns a RunConfig into a launch spec. isPathLike and escapes classify
 * argument text, buildEnv and augmentEnvWith check and order the environment, resolveCommand and
 * resolveArgs confine the command and path-like arguments to the workspace, and prepare puts these
 * together. The VetFs fixture builds a workspace holding an executable, data and a sub folder,
 * beside an out folder with a secret file and a second executable. Each case either resolves to an
 * absolute path or is refused with an exact error. Cases added per platform cover separators,
 * drives, device names and trailing dots.
 */
#include "sandbox/vet.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/path.h"
#include "support/fs_fixture.h"

namespace qel::sandbox {
namespace {

namespace host = path::host;

#ifdef _WIN32
// Executable names differ by host. kOutsideTool lives in out, outside the workspace, to exercise
// the search path and trust rules.
constexpr bool kWindows = true;
const std::string kTool = "tool.exe";
const std::string kOutsideTool = "tool2.exe";
#else
constexpr bool kWindows = false;
const std::string kTool = "tool";
const std::string kOutsideTool = "tool2";
#endif

// Host separators for a path written with '/'.
std::string H(std::string p) {
  if (kWindows) std::replace(p.begin(), p.end(), '/', '\\');
  return p;
}

// In these cases a backslash counts as a separator on every host, and an '=' does not hide a path
// after it, as in --out=dir\file. C:x and .x are plain text. escapes works on whole ".."
// components, so ..x and x/..y stay inside, while an absolute path escapes.
TEST(Vet, PathLikeAndEscapePredicates) {
  struct Case {
    const char* text;
    bool path_like;
  };
  const Case cases[] = {
      {"", false},     {".", true},      {"..", true},          {".\\x", true},
      {"a/b", true},   {"x\\y", true},   {"--out=dir\\file", true}, {"python", false},
      {"-v", false},   {"--flag=x", false}, {"C:x", false},     {".x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isPathLike(c.text), c.path_like) << c.text;

  EXPECT_TRUE(escapes(".."));
  EXPECT_TRUE(escapes(H("../x")));
  EXPECT_FALSE(escapes("."));
  EXPECT_FALSE(escapes("..x"));
  EXPECT_FALSE(escapes(H("x/..y")));
  EXPECT_TRUE(escapes(kWindows ? R"(C:\x)" : "/x"));
}

// Refused entries are those with no '=' or an empty key, duplicate keys, and keys with an embedded
// NUL; the duplicate message escapes a newline in the key as \n. Keys are compared
// case-sensitively, so a and A both pass. Results are sorted with A before a and b, and only the
// first '=' splits, so X==y keeps the value =y.
TEST(Vet, BuildEnvChecksAndSorts) {
  struct Case {
    std::vector<std::string> in;
    std::optional<std::vector<std::string>> want;
    const char* error;
  };
  const Case cases[] = {
      {{"FOO"}, std::nullopt,
       "sandbox configuration rejected: environment entries must be KEY=VALUE"},
      {{"=x"}, std::nullopt,
       "sandbox configuration rejected: environment entries must be KEY=VALUE"},
      {{"A=1", "A=2"}, std::nullopt,
       "sandbox configuration rejected: duplicate environment key \"A\""},
      {{"K\n=1", "K\n=2"}, std::nullopt,
       "sandbox configuration rejected: duplicate environment key \"K\\n\""},
      {{std::string("A\0B=1", 5)}, std::nullopt,
       "sandbox configuration rejected: invalid environment key"},
      {{"a=1", "A=2"}, std::vector<std::string>{"A=2", "a=1"}, nullptr},
      {{"b=1", "A=2"}, std::vector<std::string>{"A=2", "b=1"}, nullptr},
      {{"X==y", "E="}, std::vector<std::string>{"E=", "X==y"}, nullptr},
      {{}, std::vector<std::string>{}, nullptr},
  };
  for (const auto& c : cases) {
    auto got = buildEnv(c.in);
    if (c.error != nullptr) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text(), c.error);
      EXPECT_TRUE(Is(got.error(), ErrConfigRejected));
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().text();
      EXPECT_EQ(*got, *c.want);
    }
  }
}

// SystemRoot is added with the given value unless some key equals it ignoring case; SystemRootX is
// a different key. The result is then sorted, and an empty value adds nothing. augmentEnv takes
// the host's own value: on Windows it adds exactly one entry, and elsewhere the list comes back
// unchanged.
TEST(Vet, AugmentEnvAddsSystemRootOnce) {
  using V = std::vector<std::string>;
  EXPECT_EQ(augmentEnvWith({}, R"(C:\Windows)"), V{R"(SystemRoot=C:\Windows)"});
  EXPECT_EQ(augmentEnvWith({"systemroot=X"}, R"(C:\Windows)"), V{"systemroot=X"});
  EXPECT_EQ(augmentEnvWith({"Z=1", "A=1"}, "R"), (V{"A=1", "SystemRoot=R", "Z=1"}));
  EXPECT_EQ(augmentEnvWith({"A=1"}, ""), V{"A=1"});
  EXPECT_EQ(augmentEnvWith({"SystemRootX=1"}, "R"), (V{"SystemRoot=R", "SystemRootX=1"}));
#ifdef _WIN32
  // The emulator and real Windows both set SystemRoot.
  auto env = augmentEnv({});
  ASSERT_EQ(env.size(), 1u);
  EXPECT_EQ(env[0].rfind("SystemRoot=", 0), 0u);
#else
  EXPECT_EQ(augmentEnv({"A=1"}), V{"A=1"});
#endif
}

// A workspace with an executable, data, and an outside folder next to it.
class VetFs : public ::testing::Test {
 protected:
  // Both executables get 0755. The out folder sits next to ws, so everything in it is outside the
  // workspace.
  void SetUp() override {
    scratch_.Write(H("ws/" + kTool), "x", 0755);
    scratch_.Write(H("ws/data/in.txt"), "in");
    scratch_.Mkdir(H("ws/sub"));
    scratch_.Write(H("out/secret"), "secret");
    scratch_.Write(H("out/" + kOutsideTool), "x", 0755);
    root_ = scratch_.At("ws");
  }
  std::string Ws(const std::string& rel) const { return host::Join(root_, H(rel)); }
  std::string Out(const std::string& rel) const { return scratch_.At(H("out/" + rel)); }
  // Links inside the workspace pointing out; empty when the host cannot make links.
  std::string MakeOutwardLinks() {
    std::string why = testing::MakeSymlink(Out("secret"), Ws("link_out"));
    if (!why.empty()) return why;
    EXPECT_EQ(testing::MakeSymlink(Out(""), Ws("linkdir_out")), "");
    EXPECT_EQ(testing::MakeSymlink(Out("secret"), Ws("chain2")), "");
    EXPECT_EQ(testing::MakeSymlink(Ws("chain2"), Ws("chain1")), "");
    EXPECT_EQ(testing::MakeSymlink(Ws("data"), Ws("link_in")), "");
    EXPECT_EQ(testing::MakeSymlink(Out("missing"), Ws("dangling")), "");
    return "";
  }

  testing::ScratchDir scratch_;
  std::string root_;
};

// A file given as the workspace, a missing folder, and an empty command or workspace are each
// refused as configuration errors. For the missing folder only the message prefix is checked, not
// the full text.
TEST_F(VetFs, WorkspaceMustBeAnExistingFolder) {
  RunConfig c;
  c.Command = "./" + kTool;
  c.Workspace = Ws(kTool);
  auto got = prepare(c);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "sandbox configuration rejected: workspace root must be a directory");

  c.Workspace = Ws("missing");
  got = prepare(c);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(Is(got.error(), ErrConfigRejected));
  EXPECT_EQ(got.error().text().rfind("sandbox configuration rejected: ", 0), 0u);

  for (auto [cmd, ws] : {std::pair<std::string, std::string>{"", root_}, {"x", ""}}) {
    c.Command = cmd;
    c.Workspace = ws;
    got = prepare(c);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(),
              "sandbox configuration rejected: command and workspace root are required");
  }
}

// The workspace given as root/sub/.. cleans to root_. The relative command and the path-like
// argument become absolute workspace paths while -v stays as typed. The environment comes back
// sorted, with SystemRoot added on Windows.
TEST_F(VetFs, PrepareFillsTheLaunchSpec) {
  RunConfig c;
  c.Command = H("./" + kTool);
  c.Args = {"-v", H("data/in.txt")};
  c.Workspace = root_ + H("/sub/..");
  c.Env = {"b=1", "A=2"};
  c.MaxMemory = 1 << 20;
  c.MaxProcs = 4;
  c.RelayStdio = true;
  c.Rollback = true;
  auto spec = prepare(c);
  ASSERT_TRUE(spec.has_value()) << spec.error().text();
  EXPECT_EQ(spec->Workspace, root_);
  EXPECT_EQ(spec->Command, Ws(kTool));
  EXPECT_EQ(spec->Args, (std::vector<std::string>{"-v", Ws("data/in.txt")}));
  std::vector<std::string> env = {"A=2", "b=1"};
  if (kWindows) env = augmentEnv(env);
  EXPECT_EQ(spec->Env, env);
  EXPECT_EQ(spec->MaxMemory, 1u << 20);
  EXPECT_EQ(spec->MaxProcs, 4);
  EXPECT_TRUE(spec->RelayStdio);

  // A relative workspace is taken from the current folder.
  testing::ScopedCwd cwd(scratch_.root());
  c.Workspace = "ws";
  spec = prepare(c);
  ASSERT_TRUE(spec.has_value()) << spec.error().text();
  EXPECT_EQ(spec->Workspace, root_);
}

// Relative commands resolve inside the workspace, and a path that leaves and comes back through
// ../ws is admitted because only where it ends counts. A command found outside, given directly or
// found through PATH, is admitted only when the trusted list names it: by bare name in any case,
// by file name or by full path. "tool" is not enough for tool2.
TEST_F(VetFs, CommandResolution) {
  struct Case {
    std::string command;
    std::vector<std::string> trusted;
    std::string want;   // the resolved path, when admitted
    std::string error;  // the exact error text, when refused
  };
  const std::string outside_tool = Out(kOutsideTool);
  std::vector<Case> cases = {
      {H("./" + kTool), {}, Ws(kTool), ""},
      {Ws(kTool), {}, Ws(kTool), ""},
      {H("../" + kTool), {}, "", "sandbox path escapes workspace: " + H("../" + kTool)},
      {H("sub/../../ws/" + kTool), {}, Ws(kTool), ""},  // lands back inside
      {H("sub/../../" + kTool), {}, "", "sandbox path escapes workspace: " + H("sub/../../" + kTool)},
      {H("./sub"), {}, "", "sandbox configuration rejected: command is not a file"},
      {outside_tool, {}, "", "sandbox path escapes workspace: " + outside_tool},
      {outside_tool, {outside_tool}, outside_tool, ""},
      // Found on the search path outside the workspace: only the trusted list admits it.
      {"tool2", {}, "", "sandbox path escapes workspace: " + outside_tool},
      {"tool2", {"tool2"}, outside_tool, ""},
      {"tool2", {"TOOL2"}, outside_tool, ""},
      {"tool2", {kOutsideTool}, outside_tool, ""},
      {"tool2", {"other", outside_tool}, outside_tool, ""},
      {"tool2", {"tool"}, "", "sandbox path escapes workspace: " + outside_tool},
  };
  // PATH holds only the out folder, and PATHEXT lets "tool2" find tool2.exe on Windows. The
  // current folder is ws/sub, yet ./tool still resolves to ws/tool, so relative commands are taken
  // from the workspace.
  testing::ScopedEnv path_env("PATH", scratch_.At("out").c_str());
  testing::ScopedEnv ext_env("PATHEXT", ".EXE");
  testing::ScopedCwd cwd(scratch_.At(H("ws/sub")));
  for (const auto& c : cases) {
    auto got = resolveCommand(root_, c.command, c.trusted);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.command << ": " << got.error().text();
      EXPECT_TRUE(host::SameElement(*got, c.want)) << c.command << " gave " << *got;
    } else {
      ASSERT_FALSE(got.has_value()) << c.command << " gave " << *got;
      EXPECT_EQ(got.error().text(), c.error) << c.command;
    }
  }
  auto missing = resolveCommand(root_, H("./missing"), {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(Is(missing.error(), ErrConfigRejected)) << missing.error().text();
  auto unknown = resolveCommand(root_, "no-such-tool", {});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(Is(unknown.error(), ErrConfigRejected)) << unknown.error().text();

  // This very executable is admitted whatever the list says.
  auto self = path::Executable();
  ASSERT_TRUE(self.has_value());
  auto got = resolveCommand(root_, *self, {});
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_TRUE(isHostExecutable(*got));
}

// Trust is matched against the link's resolved target: link_out passes when "secret" is trusted,
// and chain1 passes through two links when the full target path is trusted. Refusals name the
// fully resolved secret path. link_in/in.txt is admitted because its target stays inside the
// workspace.
TEST_F(VetFs, LinksPointingOutAreRefusedAsArgumentsAndAdmittedOnlyByTrust) {
  if (auto why = MakeOutwardLinks(); !why.empty()) GTEST_SKIP() << why;
  std::string secret = *path::EvalSymlinks(Out("secret"));
  struct Case {
    std::string command;
    std::vector<std::string> trusted;
    bool admitted;
  };
  const Case commands[] = {
      {H("./link_out"), {}, false},
      {H("./chain1"), {}, false},
      {H("./link_out"), {"secret"}, true},
      {H("./chain1"), {Out("secret")}, true},
      {H("./link_in/in.txt"), {}, true},
  };
  for (const auto& c : commands) {
    auto got = resolveCommand(root_, c.command, c.trusted);
    EXPECT_EQ(got.has_value(), c.admitted) << c.command;
    if (!c.admitted && !got) {
      EXPECT_EQ(got.error().text(), "sandbox path escapes workspace: " + secret);
    }
  }
  // Arguments through an outward link are refused even when the final file does not exist yet or
  // the link dangles, so naming a new path behind such a link cannot reach outside.
  const char* refused_args[] = {"link_out", "chain1", "./chain2", "linkdir_out/secret",
                                "linkdir_out/not-yet-made", "linkdir_out/new/deeper",
                                "dangling", "dangling/x"};
  for (const char* a : refused_args) {
    auto got = resolveArgs(root_, {H(a)});
    ASSERT_FALSE(got.has_value()) << a << " gave " << (*got)[0];
    EXPECT_TRUE(Is(got.error(), ErrPathEscapes)) << got.error().text();
  }
  // Path-like arguments through link_in are rewritten to their target under data, even for a file
  // that does not exist yet. link_in and plain stay as typed because they are not path-like.
  auto in = resolveArgs(root_, {H("link_in/in.txt"), H("link_in/new.txt"), "link_in", "plain"});
  ASSERT_TRUE(in.has_value()) << in.error().text();
  EXPECT_EQ(*in, (std::vector<std::string>{Ws("data/in.txt"), Ws("data/new.txt"), "link_in",
                                           "plain"}));
}

// Text that is not path-like passes unchanged. Path-like text becomes a cleaned absolute path in
// the workspace, for example ./sub/../data becomes root/data. Anything that ends outside,
// including a sibling that shares the workspace's name as a prefix, is refused with
// ErrPathEscapes.
TEST_F(VetFs, ArgumentsAreConfinedOrRefused) {
  struct Case {
    std::string arg;
    std::string want;   // the rewritten argument; empty when refused
  };
  std::vector<Case> cases = {
      {"-v", "-v"},
      {"--port=8080", "--port=8080"},
      {"hello", "hello"},
      {H("data/in.txt"), Ws("data/in.txt")},
      {H("data/new.txt"), Ws("data/new.txt")},
      {"a/b", Ws("a/b")},
      {".", root_},
      {H("./sub/../data"), Ws("data")},
      {Ws("data/in.txt"), Ws("data/in.txt")},
      {"..", ""},
      {H("../x"), ""},
      {H("sub/../../x"), ""},
      {H("a/../.."), ""},
      {H("./../ws/../x"), ""},
      {Out("secret"), ""},
      {root_ + "x", ""},  // a sibling whose name starts with the workspace's
  };
  // The workspace's drive is its first two characters. A drive-relative path on another drive
  // refers to that drive's own current folder, so it is refused.
  if (kWindows) {
    const std::string drive = root_.substr(0, 2);
    // Picks Q: unless the workspace is on Q, and then R:, so the two drives always differ.
    const std::string other_drive = (drive[0] == 'Q' || drive[0] == 'q') ? "R:" : "Q:";
    cases.insert(cases.end(), {
        {"/c", Ws("c")},                             // a slash switch is not absolute here
        {drive + "data", Ws("data")},                // drive-relative on the workspace's drive
        {other_drive + "secret", ""},                // ...on another drive: its own folder
        {R"(\\?\)" + Ws("data/in.txt"), ""},         // device forms are other volumes
        {R"(\\.\)" + Ws("data/in.txt"), ""},
        {R"(\\server\share\x)", ""},
        {R"(\\?\UNC\server\share\x)", ""},
        {R"(data\nul)", ""},                          // device names
        {R"(data\CON.txt)", ""},
        {R"(COM1\x)", ""},
        {R"(data\in.txt:stream)", Ws("data/in.txt:stream")},  // a stream of a file inside
        {R"(..\x:stream)", ""},
        {root_ + "::$DATA", ""},                     // the workspace's own stream name form
        {R"(data\x. .)", Ws("data/x")},             // the host drops trailing dots and spaces
    });
  } else {
    // Here a leading slash is absolute and C:x is a plain name. A backslash is an ordinary
    // character in a file name, so x\y is path-like yet becomes a single name inside the
    // workspace.
    cases.insert(cases.end(), {
        {"/c", ""},                        // absolute here
        {"C:x", "C:x"},                    // a plain name on this host
        {R"(x\y)", Ws(R"(x\y)")},          // a backslash is part of a file name here
    });
  }
  for (const auto& c : cases) {
    auto got = resolveArgs(root_, {c.arg});
    if (c.want.empty()) {
      ASSERT_FALSE(got.has_value()) << c.arg << " gave " << (*got)[0];
      EXPECT_TRUE(Is(got.error(), ErrPathEscapes)) << c.arg << ": " << got.error().text();
    } else {
      ASSERT_TRUE(got.has_value()) << c.arg << ": " << got.error().text();
      EXPECT_EQ((*got)[0], c.want) << c.arg;
    }
  }
  // One escaping argument refuses the whole list, and the message quotes the argument as given,
  // not a resolved form.
  auto named = resolveArgs(root_, {"ok", H("../x")});
  ASSERT_FALSE(named.has_value());
  EXPECT_EQ(named.error().text(), "sandbox path escapes workspace: " + H("../x"));
}

}  // namespace
}  // namespace qel::sandbox
