#include "sandbox/snapshot.h"

#include <algorithm>
#include <set>

#include "base/file.h"
#include "base/path.h"
#include "core/crypto.h"

namespace qel::sandbox {
namespace {

namespace host = path::host;

constexpr size_t kCopyChunk = 1 << 20;

// The element prefixes of rel, outermost first, without rel itself: a\b\c gives a, a\b.
std::vector<std::string> ParentPrefixes(const std::string& rel) {
  std::vector<std::string> out;
  for (size_t i = 0; i < rel.size(); ++i) {
    if (host::IsSeparator(rel[i])) out.push_back(rel.substr(0, i));
  }
  return out;
}

// Every folder between root and root\rel is a real folder; links are refused, so a capture never
// reads through one.
Status NoLinkedParents(const std::string& root, const std::string& rel) {
  for (const std::string& prefix : ParentPrefixes(rel)) {
    auto info = path::Lstat(host::Join(root, prefix));
    if (!info) return Fail(info.error());
    if (info->type != path::FileType::kDirectory) return Fail(Wrap(ErrSnapshotEscapes, rel));
  }
  return {};
}

// Makes every folder between root and root\rel real again before a write: a missing one is made
// (0700) and a link put there since the capture is replaced by a folder, so a write never leaves
// the workspace.
Status RealParents(const std::string& root, const std::string& rel) {
  for (const std::string& prefix : ParentPrefixes(rel)) {
    const std::string p = host::Join(root, prefix);
    auto info = path::Lstat(p);
    if (info && info->type == path::FileType::kDirectory) continue;
    if (info && info->type == path::FileType::kSymlink) {
      if (auto st = path::Remove(p); !st) return st;
    }
    if (auto st = path::Mkdir(p, 0700); !st) return st;
  }
  return {};
}

// Writes a captured file back. A missing file is made with its captured bits; an existing one
// keeps its own, also when they forbid writing (read-only files are common, in version-control
// stores for example): the owner's write bit is lent for the write and taken back.
Status WriteBack(const std::string& target, std::string_view data, uint32_t captured_mode) {
  auto info = path::Lstat(target);
  if (!info || info->type != path::FileType::kRegular || (info->mode & 0200) != 0) {
    return WriteFile(target, data, captured_mode);
  }
  if (auto st = path::Chmod(target, info->mode | 0200); !st) return st;
  Status written = WriteFile(target, data, captured_mode);
  Status restored = path::Chmod(target, info->mode);
  if (!written) return written;
  return restored;
}

}  // namespace

Result<std::string> cleanRelPath(std::string_view root, std::string_view p) {
  std::string joined = host::IsAbs(p) ? std::string(p) : host::Join(root, p);
  auto abs = path::Abs(joined);
  if (!abs) return Fail(abs.error());
  auto rel = host::Rel(root, *abs);
  if (!rel || *rel == "." || *rel == ".." || host::IsAbs(*rel) ||
      (rel->size() >= 3 && (*rel)[0] == '.' && (*rel)[1] == '.' && host::IsSeparator((*rel)[2]))) {
    return Fail(ErrSnapshotEscapes);
  }
  return *rel;
}

Result<std::unique_ptr<Snapshot>> Capture(std::string_view root,
                                          const std::vector<std::string>& paths) {
  if (root.empty() || paths.empty()) {
    return Fail(Error("snapshot requires a root and at least one path"));
  }
  auto abs_root = path::Abs(root);
  if (!abs_root) return Fail(abs_root.error());
  if (auto info = path::Stat(*abs_root); !info) return Fail(info.error());
  auto dir = path::MkdirTemp(path::TempDir(), "qel-snapshot-");
  if (!dir) return Fail(dir.error());
  // From here the snapshot owns the folder: any early return destroys it, which deletes it.
  std::unique_ptr<Snapshot> snap(new Snapshot(std::move(*abs_root), std::move(*dir)));
  for (const std::string& p : paths) {
    auto rel = cleanRelPath(snap->root_, p);
    if (!rel) return Fail(rel.error());
    if (auto st = snap->captureOne(*rel); !st) return Fail(st.error());
  }
  return snap;
}

Status Snapshot::captureOne(const std::string& rel) {
  const std::string src = host::Join(root_, rel);
  if (auto st = NoLinkedParents(root_, rel); !st) return st;
  auto info = path::Lstat(src);
  if (!info) return Fail(info.error());
  if (info->type != path::FileType::kRegular) {
    return Fail(Error("snapshot path is not a regular file: " + rel));
  }
  const std::string copy = host::Join(dir_, rel);
  if (auto st = path::MkdirAll(host::Dir(copy), 0700); !st) return st;
  auto in = File::OpenRead(src);
  if (!in) return Fail(in.error());
  auto out = File::Create(copy, 0600);
  if (!out) return Fail(out.error());
  // One pass: what is hashed is exactly what is copied.
  crypto::Sha256Hasher hasher;
  std::string buf(kCopyChunk, '\0');
  while (true) {
    auto n = in->Read(buf.data(), buf.size());
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    std::string_view chunk(buf.data(), *n);
    hasher.Update(chunk);
    if (auto st = out->Write(chunk); !st) return st;
  }
  if (auto st = out->Close(); !st) return st;
  manifest_[rel] = crypto::DigestHex(hasher.Final());
  files_[rel] = snapshotFile{info->mode & 0777};
  return {};
}

Snapshot::~Snapshot() { (void)Close(); }

std::map<std::string, std::string> Snapshot::Manifest() const {
  std::lock_guard<std::mutex> lock(mu_);
  return manifest_;
}

Status Snapshot::Restore() {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return Fail(Error("snapshot is closed"));
  // The root itself must still be the folder that was captured, not a link put in its place.
  auto root_info = path::Lstat(root_);
  if (!root_info) return Fail(root_info.error());
  if (root_info->type != path::FileType::kDirectory) return Fail(Wrap(ErrSnapshotEscapes, root_));
  for (const auto& [rel, digest] : manifest_) {  // std::map: byte order of the paths
    if (auto st = restoreOne(rel); !st) return st;
  }
  return {};
}

Status Snapshot::restoreOne(const std::string& rel) {
  auto data = ReadFile(host::Join(dir_, rel));
  if (!data) return Fail(data.error());
  if (crypto::Sha256Hex(*data) != manifest_.at(rel)) return Fail(Wrap(ErrCopyHashMismatch, rel));
  if (auto st = RealParents(root_, rel); !st) return st;
  const std::string target = host::Join(root_, rel);
  if (auto info = path::Lstat(target); info && info->type == path::FileType::kSymlink) {
    if (auto st = path::Remove(target); !st) return st;
  }
  return WriteBack(target, *data, files_.at(rel).mode);
}

Status Snapshot::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return {};
  closed_ = true;
  return path::RemoveAll(dir_);
}

// ---- the workspace layer ----------------------------------------------------------------------

Result<workspaceSnapshot> captureWorkspace(std::string_view root) {
  std::vector<std::string> paths;
  auto st = path::Walk(root, [&](const std::string& p, path::FileType type) -> Status {
    if (type != path::FileType::kRegular) return {};
    auto rel = host::Rel(root, p);
    if (!rel) return Fail(rel.error());
    paths.push_back(std::move(*rel));
    return {};
  });
  if (!st) return Fail(st.error());
  std::sort(paths.begin(), paths.end());
  workspaceSnapshot ws;
  if (paths.empty()) return ws;
  auto snap = Capture(root, paths);
  if (!snap) return Fail(snap.error());
  ws.files = (*snap)->Manifest();
  ws.snap = std::move(*snap);
  return ws;
}

Status workspaceSnapshot::restore(std::string_view root) {
  if (snap) {
    if (auto st = snap->Restore(); !st) return st;
  }
  const std::string private_dir = snap ? snap->PrivateDir() : std::string();
  std::vector<std::string> dirs;
  std::vector<std::string> removals;
  auto st = path::Walk(root, [&](const std::string& p, path::FileType type) -> Status {
    if (p == root) return {};
    if (type == path::FileType::kDirectory) {
      // The copies themselves, should the temporary folder lie inside the workspace.
      if (!private_dir.empty() && host::SameElement(p, private_dir)) return Fail(path::ErrSkipDir);
      dirs.push_back(p);
    } else if (type == path::FileType::kRegular) {
      auto rel = host::Rel(root, p);
      if (!rel) return Fail(rel.error());
      if (!files.contains(*rel)) removals.push_back(p);
    }
    return {};
  });
  if (!st) return st;
  for (const std::string& p : removals) {
    if (auto rm = path::RemoveIfExists(p); !rm) return rm;
  }
  std::stable_sort(dirs.begin(), dirs.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& d : dirs) (void)path::Remove(d);  // a folder still holding things stays
  return {};
}

void workspaceSnapshot::close() {
  if (snap) (void)snap->Close();
}

}  // namespace qel::sandbox
