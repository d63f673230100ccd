// The read-only file tree compiled into the executable, and the listing and reading of its folders.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::conformance {

struct EmbeddedFile {
  std::string_view path;  // slash-separated, relative to the tree's root, e.g. "vectors/v1/a.json"
  std::string_view data;
};

// Every embedded file, sorted by path.
const std::vector<EmbeddedFile>& EmbeddedFiles();

struct DirEntry {
  std::string name;
  bool is_dir = false;
};

// A file tree over a list of files; folders exist implicitly through the paths of their files.
class FileTree {
 public:
  explicit FileTree(std::vector<EmbeddedFile> files) : files_(std::move(files)) {}
  // The entries directly inside dir, in byte order of name; nullopt when dir does not exist.
  std::optional<std::vector<DirEntry>> List(std::string_view dir) const;
  std::optional<std::string_view> Read(std::string_view path) const;

 private:
  std::vector<EmbeddedFile> files_;
};

// The tree of the embedded files.
const FileTree& Embedded();

}  // namespace qel::conformance
