// The lexical path rules of both hosts. One algorithm serves both; a Style supplies what differs
// (separators, volume names, element comparison).
#include "base/path.h"
#include "base/path_walk.h"

#include <algorithm>
#include <array>

#include "base/unicode.h"
#include "base/utf8.h"

namespace qel::path {
namespace {

struct Style {
  char separator;
  bool (*is_separator)(char);
  size_t (*volume_len)(std::string_view);
  bool (*same)(std::string_view, std::string_view);
};

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Path elements compare under simple case folding. Text that is not UTF-8 names no file on
// Windows; it compares byte for byte so that two different invalid names never pass as one.
bool WinSame(std::string_view a, std::string_view b) {
  if (utf8::Valid(a) && utf8::Valid(b)) return unicode::EqualFold(a, b);
  return a == b;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

std::string CleanWith(const Style& st, std::string_view p) {
  const size_t vol_len = st.volume_len(p);
  std::string vol(p.substr(0, vol_len));
  std::replace(vol.begin(), vol.end(), '/', st.separator);
  std::string_view rest = p.substr(vol_len);
  if (rest.empty()) {
    // A UNC volume alone ("\\host\share") is complete; "C:" alone means that drive's current
    // folder, written "C:.".
    if (vol_len > 1 && st.is_separator(p[0]) && st.is_separator(p[1])) return vol;
    return vol + ".";
  }
  const bool rooted = st.is_separator(rest[0]);
  std::string out;
  out.reserve(rest.size());
  size_t dotdot = 0;  // out[:dotdot] cannot be backtracked over
  if (rooted) {
    out.push_back(st.separator);
    dotdot = 1;
  }
  const size_t n = rest.size();
  size_t r = 0;
  auto end_of_element = [&](size_t i) { return i == n || st.is_separator(rest[i]); };
  while (r < n) {
    if (st.is_separator(rest[r])) {
      ++r;
    } else if (rest[r] == '.' && end_of_element(r + 1)) {
      ++r;
    } else if (rest[r] == '.' && r + 1 < n && rest[r + 1] == '.' && end_of_element(r + 2)) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && !st.is_separator(out[w])) --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back(st.separator);
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back(st.separator);
      while (r < n && !st.is_separator(rest[r])) out.push_back(rest[r++]);
    }
  }
  if (out.empty()) out.push_back('.');
  // Folding must never turn a relative path into one with a volume ("a\..\C:x" into "C:x", or
  // "\a\..\??\C:\x" into "\??\C:\x"): such a result keeps a harmless prefix.
  if (vol_len == 0 && st.volume_len(out) != 0) {
    std::string guarded = st.is_separator(out[0]) ? std::string{st.separator, '.'}
                                                  : std::string{'.', st.separator};
    guarded += out;
    out = std::move(guarded);
  }
  return vol + out;
}

std::string JoinWith(const Style& st, std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanWith(st, b);
  if (b.empty()) return CleanWith(st, a);
  std::string joined(a);
  const char last = a.back();
  if (st.is_separator(last)) {
    // Never make "\\" (a UNC prefix) out of two parts that had none.
    while (!b.empty() && st.is_separator(b.front())) b.remove_prefix(1);
  } else if (last == ':' && st.volume_len(a) == a.size()) {
    // "C:" joined with "x" stays relative to that drive: "C:x".
  } else {
    joined.push_back(st.separator);
  }
  joined += b;
  return CleanWith(st, joined);
}

Result<std::string> RelWith(const Style& st, std::string_view base_path,
                            std::string_view target_path) {
  auto failure = [&] {
    return Fail(Error("cannot make " + std::string(target_path) + " relative to " +
                      std::string(base_path)));
  };
  const size_t base_vol_len = st.volume_len(base_path);
  const size_t targ_vol_len = st.volume_len(target_path);
  std::string base_clean = CleanWith(st, base_path);
  std::string targ_clean = CleanWith(st, target_path);
  if (st.same(base_clean, targ_clean)) return std::string(".");
  std::string_view base_vol = std::string_view(base_clean).substr(0, base_vol_len);
  std::string_view targ_vol = std::string_view(targ_clean).substr(0, targ_vol_len);
  std::string_view base = std::string_view(base_clean).substr(base_vol_len);
  std::string_view targ = std::string_view(targ_clean).substr(targ_vol_len);
  std::string sep_only(1, st.separator);
  if (base == ".") {
    base = "";
  } else if (base.empty() && base_vol_len > 2) {
    // A bare UNC volume is the root of that share.
    base = sep_only;
  }
  const bool base_rooted = !base.empty() && base[0] == st.separator;
  const bool targ_rooted = !targ.empty() && targ[0] == st.separator;
  if (base_rooted != targ_rooted || !st.same(base_vol, targ_vol)) return failure();

  const size_t bl = base.size();
  const size_t tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  while (true) {
    while (bi < bl && base[bi] != st.separator) ++bi;
    while (ti < tl && targ[ti] != st.separator) ++ti;
    if (!st.same(targ.substr(t0, ti - t0), base.substr(b0, bi - b0))) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
    if (b0 >= bl && t0 >= tl) break;
  }
  if (base.substr(b0, bi - b0) == "..") return failure();
  if (b0 != bl) {
    // Base elements are left: go up once per element, then down into what is left of target.
    const auto ups = std::count(base.begin() + static_cast<std::ptrdiff_t>(b0), base.end(),
                                st.separator);
    std::string out = "..";
    for (std::ptrdiff_t i = 0; i < ups; ++i) {
      out.push_back(st.separator);
      out += "..";
    }
    if (t0 != tl) {
      out.push_back(st.separator);
      out += targ.substr(t0);
    }
    return out;
  }
  return std::string(targ.substr(t0));
}

std::string BaseWith(const Style& st, std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && st.is_separator(p.back())) p.remove_suffix(1);
  p = p.substr(st.volume_len(p));
  size_t i = p.size();
  while (i > 0 && !st.is_separator(p[i - 1])) --i;
  p = p.substr(i);
  if (p.empty()) return std::string(1, st.separator);
  return std::string(p);
}

std::string DirWith(const Style& st, std::string_view p) {
  const size_t vol_len = st.volume_len(p);
  size_t i = p.size();
  while (i > vol_len && !st.is_separator(p[i - 1])) --i;
  std::string dir = CleanWith(st, p.substr(vol_len, i - vol_len));
  if (dir == "." && vol_len > 2) return std::string(p.substr(0, vol_len));  // UNC root
  return std::string(p.substr(0, vol_len)) + dir;
}

std::string ExtWith(const Style& st, std::string_view p) {
  for (size_t i = p.size(); i > 0; --i) {
    if (st.is_separator(p[i - 1])) break;
    if (p[i - 1] == '.') return std::string(p.substr(i - 1));
  }
  return "";
}

// ---- POSIX style ------------------------------------------------------------------------------

bool PosixIsSeparator(char c) { return c == '/'; }
size_t PosixVolumeLen(std::string_view) { return 0; }
bool PosixSame(std::string_view a, std::string_view b) { return a == b; }
constexpr Style kPosix{'/', PosixIsSeparator, PosixVolumeLen, PosixSame};

// ---- Windows style ----------------------------------------------------------------------------

bool WinIsSeparator(char c) { return c == '\\' || c == '/'; }

// s starts with prefix (letters folded, either separator matching either), and the prefix is
// followed by a separator or the end.
bool HasPrefixFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (WinIsSeparator(prefix[i])) {
      if (!WinIsSeparator(s[i])) return false;
    } else if (AsciiLower(s[i]) != AsciiLower(prefix[i])) {
      return false;
    }
  }
  return s.size() == prefix.size() || WinIsSeparator(s[prefix.size()]);
}

// Length of "\\host\share" style volume starting at prefix_len: up to the second separator.
size_t UncLen(std::string_view p, size_t prefix_len) {
  int count = 0;
  for (size_t i = prefix_len; i < p.size(); ++i) {
    if (WinIsSeparator(p[i]) && ++count == 2) return i;
  }
  return p.size();
}

size_t WinVolumeLen(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':') return 2;  // drive letter
  if (p.empty() || !WinIsSeparator(p[0])) return 0;
  if (HasPrefixFold(p, R"(\\.\UNC)") || HasPrefixFold(p, R"(\\?\UNC)")) {
    return UncLen(p, 8);  // device-path UNC: host and share belong to the volume
  }
  if (HasPrefixFold(p, R"(\\.)") || HasPrefixFold(p, R"(\\?)") || HasPrefixFold(p, R"(\??)")) {
    // Local device paths: the volume is the prefix and the next element (\\?\C:, \\.\pipe).
    if (p.size() == 3) return 3;
    for (size_t i = 4; i < p.size(); ++i) {
      if (WinIsSeparator(p[i])) return i;
    }
    return p.size();
  }
  if (p.size() >= 2 && WinIsSeparator(p[1])) return UncLen(p, 2);
  return 0;
}

constexpr Style kWindows{'\\', WinIsSeparator, WinVolumeLen, WinSame};

bool IsReservedBase(std::string_view b) {
  static constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN",    "AUX",
                                                             "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view name : kPlain) {
    if (EqualFoldAscii(b, name)) return true;
  }
  // COM and LPT followed by one digit 0-9 or a superscript one, two or three.
  if (b.size() < 4) return false;
  std::string_view head = b.substr(0, 3);
  if (!EqualFoldAscii(head, "COM") && !EqualFoldAscii(head, "LPT")) return false;
  std::string_view tail = b.substr(3);
  if (tail.size() == 1) return tail[0] >= '0' && tail[0] <= '9';
  return tail == "\u00b9" || tail == "\u00b2" || tail == "\u00b3";
}

}  // namespace

namespace posix {
size_t VolumeNameLen(std::string_view p) { return PosixVolumeLen(p); }
bool IsSeparator(char c) { return PosixIsSeparator(c); }
bool IsAbs(std::string_view p) { return !p.empty() && p[0] == '/'; }
std::string Clean(std::string_view p) { return CleanWith(kPosix, p); }
std::string Join(std::string_view a, std::string_view b) { return JoinWith(kPosix, a, b); }
Result<std::string> Rel(std::string_view base, std::string_view target) {
  return RelWith(kPosix, base, target);
}
std::string Base(std::string_view p) { return BaseWith(kPosix, p); }
std::string Dir(std::string_view p) { return DirWith(kPosix, p); }
std::string Ext(std::string_view p) { return ExtWith(kPosix, p); }
bool SameElement(std::string_view a, std::string_view b) { return a == b; }
std::vector<std::string> SplitList(std::string_view list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string_view::npos) end = list.size();
    if (end > start) out.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}
}  // namespace posix

namespace windows {
size_t VolumeNameLen(std::string_view p) { return WinVolumeLen(p); }
bool IsSeparator(char c) { return WinIsSeparator(c); }
bool IsAbs(std::string_view p) {
  const size_t l = WinVolumeLen(p);
  if (l == 0) return false;
  if (WinIsSeparator(p[0]) && WinIsSeparator(p[1])) return true;  // UNC and device paths
  return p.size() > l && WinIsSeparator(p[l]);
}
std::string Clean(std::string_view p) { return CleanWith(kWindows, p); }
std::string Join(std::string_view a, std::string_view b) { return JoinWith(kWindows, a, b); }
Result<std::string> Rel(std::string_view base, std::string_view target) {
  return RelWith(kWindows, base, target);
}
std::string Base(std::string_view p) { return BaseWith(kWindows, p); }
std::string Dir(std::string_view p) { return DirWith(kWindows, p); }
std::string Ext(std::string_view p) { return ExtWith(kWindows, p); }
bool SameElement(std::string_view a, std::string_view b) { return WinSame(a, b); }
std::vector<std::string> SplitList(std::string_view list) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (char c : list) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

bool IsDriveRelative(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' && (p.size() == 2 || !WinIsSeparator(p[2]));
}

bool IsReservedName(std::string_view element) {
  // The device is reached whatever follows a '.' or ':' and whatever trailing spaces there are.
  size_t end = element.find_first_of(".:");
  std::string_view b = element.substr(0, end);
  while (!b.empty() && b.back() == ' ') b.remove_suffix(1);
  return IsReservedBase(b);
}

bool HasReservedElement(std::string_view p) {
  p = p.substr(WinVolumeLen(p));
  size_t start = 0;
  while (start < p.size()) {
    size_t end = start;
    while (end < p.size() && !WinIsSeparator(p[end])) ++end;
    if (end > start && IsReservedName(p.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}
}  // namespace windows

// Built on the host's Remove and Lstat: a path that is already gone is no failure.
Status RemoveIfExists(std::string_view p) {
  if (auto st = Remove(p); !st) {
    if (auto info = Lstat(p); !info) return {};
    return st;
  }
  return {};
}

Status Walk(std::string_view root,
            const std::function<Status(const std::string& path, FileType type)>& visit) {
  auto info = Lstat(root);
  if (!info) return Fail(info.error());
  std::string r(root);
  if (auto st = visit(r, info->type); !st) {
    if (Is(st.error(), ErrSkipDir)) return {};
    return st;
  }
  if (info->type != FileType::kDirectory) return {};
  return walkFolder(r, visit);
}

}  // namespace qel::path
