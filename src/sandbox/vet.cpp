/*
 * Turns a run configuration into a launchSpec by checking every path it names against one
 * workspace root. prepare resolves that root to an absolute, link-free folder, then hands it to
 * resolveCommand, resolveArgs, buildEnv and augmentEnv in that order, returning the first failure.
 * Paths are checked twice: once as written (host::Rel plus escapes) and again after the host's own
 * normalization and link resolution, through contained. Only the command may also lie outside the
 * root, when it is this executable or matches a trusted entry.
 */
#include "sandbox/vet.h"

#include <algorithm>

#include "base/path.h"
#include "base/text.h"
#include "base/unicode.h"

namespace qel::sandbox {
namespace {

namespace host = path::host;

Error Rejected(std::string_view detail) { return Wrap(ErrConfigRejected, detail); }
Error Rejected(const Error& inner) { return Wrap(ErrConfigRejected, inner); }
Error Escapes(std::string_view detail) { return Wrap(ErrPathEscapes, detail); }

// The relative path from root to p exists and stays inside.
bool LexicallyInside(std::string_view root, std::string_view p) {
  auto rel = host::Rel(root, p);
  return rel && !escapes(*rel);
}

#ifdef _WIN32
constexpr bool kWindowsHost = true;
#else
constexpr bool kWindowsHost = false;
#endif

// Windows resolves "D:x" against drive D's own current folder, which for the child is its
// workspace only when D is the workspace's drive. Returns the path the child would reach, or
// nothing when that lies on another drive.
Result<std::string> DriveRelativeInRoot(std::string_view root, std::string_view a) {
  // A root without a drive letter, such as a UNC share, never matches, so every drive-relative
  // argument then fails; with root "C:\ws", "C:x" becomes "C:\ws\x" and "D:x" is refused.
  if (root.size() >= 2 && root[1] == ':' && path::windows::SameElement(root.substr(0, 1), a.substr(0, 1))) {
    return path::windows::Join(root, a.substr(2));
  }
  return Fail(Escapes(a));
}

// p does not exist: resolve the links of its nearest existing ancestor, so that a link inside
// the workspace cannot carry a path that is yet to be made out of it.
Result<std::string> ResolveThroughAncestor(std::string_view root, const std::string& p) {
  std::string ancestor = host::Dir(p);
  // Climbs until something exists, stopping where Dir returns its own input: for /ws/new/a/b with
  // only /ws present, the ancestor becomes /ws and the remaining part is new/a/b.
  while (!path::Lstat(ancestor)) {
    std::string up = host::Dir(ancestor);
    if (up == ancestor) break;
    ancestor = std::move(up);
  }
  auto resolved = path::EvalSymlinks(ancestor);
  if (!resolved) return Fail(Escapes(resolved.error().text()));
  auto rest = host::Rel(ancestor, p);
  if (!rest || escapes(*rest)) return Fail(Escapes(p));
  std::string full = host::Join(*resolved, *rest);
  if (auto st = contained(root, full); !st) return Fail(st.error());
  return full;
}

Result<std::string> BareNameStaysInside(std::string_view root, const std::string& a) {
  const std::string p = host::Join(root, a);
  auto info = path::Lstat(p);
  // Only a bare name that is a link inside the workspace is resolved and checked; the name itself,
  // not its target, is returned either way.
  if (!info || info->type != path::FileType::kSymlink || !LexicallyInside(root, p)) return a;
  auto resolved = path::EvalSymlinks(p);
  if (!resolved) return Fail(Escapes(resolved.error().text()));
  if (auto st = contained(root, *resolved); !st) return Fail(st.error());
  return a;
}

Result<std::string> resolveArg(std::string_view root, const std::string& a) {
  std::string p;
  // The drive-relative branch exists only on Windows hosts; elsewhere "C:x" has no separator and
  // is handled as a bare name.
  if (kWindowsHost && path::windows::IsDriveRelative(a)) {
    auto in_root = DriveRelativeInRoot(root, a);
    if (!in_root) return in_root;
    p = *in_root;
  } else if (!isPathLike(a)) {
    // A bare name stays as it is, but the child opens it in the workspace: one that names a
    // link leading out of it is refused like any path-like argument.
    return BareNameStaysInside(root, a);
  } else {
    p = host::IsAbs(a) ? std::string(a) : host::Join(root, a);
  }
  // The written form is judged before the host normalizes it, so "sub/../../other" is refused even
  // if normalization would hide the climb.
  if (!LexicallyInside(root, p)) return Fail(Escapes(a));
  // The host's own reading of the path (on Windows: trailing dots and spaces, device names)
  // must land inside too.
  auto norm = path::Abs(p);
  if (!norm || !LexicallyInside(root, *norm)) return Fail(Escapes(a));
  p = *norm;
  // An existing path is handed on with its links resolved, so the child receives the very file
  // that contained approved.
  if (path::Lstat(p)) {
    auto resolved = path::EvalSymlinks(p);
    if (!resolved) return Fail(Escapes(resolved.error().text()));
    if (auto st = contained(root, *resolved); !st) return Fail(st.error());
    return *resolved;
  }
  return ResolveThroughAncestor(root, p);
}

// The executable search's hit for a bare name, links resolved when possible.
std::string TrustedCandidate(const std::string& t) {
  // An empty result means the search found nothing, and isTrustedBinary then skips that entry; a
  // failed link resolution falls back to the unresolved candidate.
  std::string candidate;
  if (isPathLike(t)) {
    auto abs = path::Abs(t);
    candidate = abs ? *abs : t;
  } else {
    auto hit = path::LookPath(t);
    if (!hit) return "";
    candidate = *hit;
  }
  auto resolved = path::EvalSymlinks(candidate);
  return resolved ? *resolved : candidate;
}

}  // namespace

bool isPathLike(std::string_view text) {
  if (text.empty()) return false;
  if (text == "." || text == "..") return true;
  if (text.size() >= 2 && text[0] == '.' && text[1] == '\\') return true;
  return text.find_first_of("/\\") != std::string_view::npos;
}

bool escapes(std::string_view relative) {
  if (relative == "..") return true;
  // Only a separator after ".." counts, so "..foo" or "..." is an ordinary name that stays inside.
  if (relative.size() >= 3 && relative[0] == '.' && relative[1] == '.' &&
      host::IsSeparator(relative[2])) {
    return true;
  }
  return host::IsAbs(relative);
}

Status contained(std::string_view root, std::string_view p) {
  auto rel = host::Rel(root, p);
  if (!rel || escapes(*rel)) return Fail(Escapes(p));
  // A device name reaches the device whatever folder it is written in.
  if (kWindowsHost && path::windows::HasReservedElement(*rel)) return Fail(Escapes(p));
  return {};
}

bool isHostExecutable(std::string_view p) {
  // Any failure to locate or resolve this executable answers false.
  auto exe = path::Executable();
  if (!exe) return false;
  auto resolved = path::EvalSymlinks(*exe);
  if (!resolved) return false;
  return host::SameElement(*resolved, p);
}

bool isTrustedBinary(std::string_view given, std::string_view resolved,
                     const std::vector<std::string>& trusted) {
  const std::string file = host::Base(resolved);
  // For "tool.exe" with extension ".exe" the stem is "tool"; without an extension the stem equals
  // the file name.
  const std::string stem = file.substr(0, file.size() - host::Ext(file).size());
  for (const std::string& t : trusted) {
    // A trusted entry matches by case-folded name (the command as given, the resolved file, or its
    // stem) before its own location is looked up.
    if (unicode::EqualFold(given, t) || unicode::EqualFold(file, t) ||
        unicode::EqualFold(stem, t)) {
      return true;
    }
    std::string candidate = TrustedCandidate(t);
    if (!candidate.empty() && host::SameElement(candidate, resolved)) return true;
  }
  return false;
}

Result<std::string> resolveCommand(std::string_view root, std::string_view command,
                                   const std::vector<std::string>& trusted) {
  std::string resolved;
  if (isPathLike(command)) {
    std::string p(command);
    // A relative command is checked as written before links are followed; an absolute one is
    // judged only by the checks at the end.
    if (!host::IsAbs(p)) {
      p = host::Join(root, command);
      if (!LexicallyInside(root, p)) return Fail(Escapes(command));
    }
    auto r = path::EvalSymlinks(p);
    if (!r) return Fail(Rejected(r.error()));
    auto info = path::Stat(*r);
    // Stat follows links, so a dangling target and a directory are both refused here.
    if (!info || info->type == path::FileType::kDirectory) {
      return Fail(Rejected("command is not a file"));
    }
    resolved = std::move(*r);
  } else {
    auto hit = path::LookPath(command);
    if (!hit) return Fail(Rejected(hit.error()));
    auto r = path::EvalSymlinks(*hit);
    if (!r) return Fail(Rejected(r.error()));
    resolved = std::move(*r);
  }
  auto inside = contained(root, resolved);
  // Containment is tried first; when every test fails, the containment error is the one returned.
  if (inside || isHostExecutable(resolved) || isTrustedBinary(command, resolved, trusted)) {
    return resolved;
  }
  return Fail(inside.error());
}

Result<std::vector<std::string>> resolveArgs(std::string_view root,
                                             const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const std::string& a : args) {
    auto r = resolveArg(root, a);
    if (!r) return Fail(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

Result<std::vector<std::string>> buildEnv(const std::vector<std::string>& entries) {
  std::vector<std::string> kept;
  std::vector<std::string_view> keys;
  kept.reserve(entries.size());
  for (const std::string& e : entries) {
    const size_t eq = e.find('=');
    // Only the first '=' splits, so "A=b=c" has key A and value "b=c"; "=x" has an empty key and
    // is refused.
    if (eq == std::string::npos || eq == 0) {
      return Fail(Rejected("environment entries must be KEY=VALUE"));
    }
    std::string_view key(e.data(), eq);
    if (key.find('\0') != std::string_view::npos) return Fail(Rejected("invalid environment key"));
    // keys holds views into entries, which outlives the loop; comparison is exact bytes, so "Path"
    // and "PATH" are both kept.
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
      return Fail(Rejected("duplicate environment key " + QuoteGo(key)));
    }
    keys.push_back(key);
    kept.push_back(e);
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

std::vector<std::string> augmentEnvWith(std::vector<std::string> env,
                                        std::string_view system_root) {
  if (system_root.empty()) return env;
  constexpr std::string_view kKey = "SystemRoot=";
  for (const std::string& e : env) {
    if (e.size() < kKey.size()) continue;
    bool same = true;
    // The prefix is compared with ASCII case folded, so "SYSTEMROOT=x" already counts and the
    // host's value is not added.
    for (size_t i = 0; i < kKey.size() && same; ++i) {
      char c = e[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      char k = kKey[i];
      if (k >= 'A' && k <= 'Z') k = static_cast<char>(k - 'A' + 'a');
      same = c == k;
    }
    if (same) return env;
  }
  env.push_back(std::string(kKey) + std::string(system_root));
  // Sorting again keeps the whole list in byte order after the append.
  std::sort(env.begin(), env.end());
  return env;
}

Result<launchSpec> prepare(const RunConfig& config) {
  if (config.Command.empty() || config.Workspace.empty()) {
    return Fail(Rejected("command and workspace root are required"));
  }
  auto abs = path::Abs(config.Workspace);
  if (!abs) return Fail(abs.error());
  // Links in the root are resolved first so that later Rel comparisons against resolved command
  // and argument paths share one form.
  auto root = path::EvalSymlinks(*abs);
  if (!root) return Fail(Rejected(root.error()));
  auto info = path::Stat(*root);
  if (!info || info->type != path::FileType::kDirectory) {
    return Fail(Rejected("workspace root must be a directory"));
  }
  auto command = resolveCommand(*root, config.Command, config.TrustedBinaries);
  if (!command) return Fail(command.error());
  auto args = resolveArgs(*root, config.Args);
  if (!args) return Fail(args.error());
  auto env = buildEnv(config.Env);
  if (!env) return Fail(env.error());
  launchSpec spec;
  spec.Command = std::move(*command);
  spec.Args = std::move(*args);
  spec.Env = augmentEnv(std::move(*env));
  spec.Workspace = std::move(*root);
  spec.MaxMemory = config.MaxMemory;
  spec.MaxProcs = config.MaxProcs;
  spec.RelayStdio = config.RelayStdio;
  return spec;
}

}  // namespace qel::sandbox
