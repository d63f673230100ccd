// Snapshot and rollback of a workspace.
//
// Snapshot copies listed workspace files into a private folder ("qel-snapshot-" plus a random
// suffix in the temporary folder, 0700, copies 0600) with a SHA-256 digest of each, and writes
// them back on Restore, refusing a copy that no longer matches its digest. The folder lives
// exactly as long as the open snapshot: Close (or destruction) deletes it.
//
// workspaceSnapshot captures every regular file of a workspace and, on restore, also deletes
// the regular files that appeared since and removes folders left empty. Symbolic links are never
// followed, neither to read nor to write: a captured path that became a link is replaced by the
// captured file, never written through.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qel::sandbox {

inline constexpr Sentinel ErrSnapshotEscapes{"snapshot path escapes workspace"};
inline constexpr Sentinel ErrCopyHashMismatch{"snapshot copy hash mismatch"};

struct snapshotFile {
  uint32_t mode = 0;  // permission bits at capture (mode & 0777)
};

class Snapshot {
 public:
  ~Snapshot();  // closes
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

  // Relative path (host form) to lower-case hexadecimal SHA-256, as captured.
  std::map<std::string, std::string> Manifest() const;
  // Writes every copy back, in byte order of the relative paths; stops at the first failure.
  Status Restore();
  // Deletes the private folder; later calls do nothing. Restore fails afterwards.
  Status Close();
  // Where the copies are kept.
  const std::string& PrivateDir() const { return dir_; }

 private:
  friend Result<std::unique_ptr<Snapshot>> Capture(std::string_view root,
                                                   const std::vector<std::string>& paths);
  Snapshot(std::string root, std::string dir) : root_(std::move(root)), dir_(std::move(dir)) {}
  Status captureOne(const std::string& rel);
  Status restoreOne(const std::string& rel);

  mutable std::mutex mu_;
  std::string root_;
  std::string dir_;
  std::map<std::string, std::string> manifest_;
  std::map<std::string, snapshotFile> files_;
  bool closed_ = false;
};

// Copies the listed files (relative to root, or absolute inside it). On failure nothing of the
// snapshot remains.
Result<std::unique_ptr<Snapshot>> Capture(std::string_view root,
                                          const std::vector<std::string>& paths);
// The clean path of path relative to root; ErrSnapshotEscapes when it is root itself or lies
// outside.
Result<std::string> cleanRelPath(std::string_view root, std::string_view path);

class workspaceSnapshot {
 public:
  // Puts back every captured file, deletes regular files that are new, removes empty folders.
  Status restore(std::string_view root);
  // Discards the private copies (failures ignored).
  void close();

  std::unique_ptr<Snapshot> snap;            // null when the workspace had no regular file
  std::map<std::string, std::string> files;  // the captured paths and digests
};

// root is the vetted, absolute, link-free workspace.
Result<workspaceSnapshot> captureWorkspace(std::string_view root);

}  // namespace qel::sandbox
