/*
 * Serves folder listings and file reads over a flat list of embedded files, deriving folders from
 * the slash-separated paths. For example, with files "vectors/v1/a.json" and "vectors/b.json",
 * List("vectors") gives b.json as a file and v1 as a folder. Embedded() builds one shared tree on
 * first use.
 */
#include "conformance/embedded.h"

#include <map>

namespace qel::conformance {

std::optional<std::vector<DirEntry>> FileTree::List(std::string_view dir) const {
  std::string prefix(dir);
  if (!prefix.empty()) prefix += '/';
  std::map<std::string, bool> entries;  // name -> is a folder
  // The root always exists, so List("") succeeds even over an empty tree.
  bool found = prefix.empty();
  for (const EmbeddedFile& f : files_) {
    if (f.path.substr(0, prefix.size()) != prefix) continue;
    found = true;
    std::string_view rest = f.path.substr(prefix.size());
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
      entries.emplace(std::string(rest), false);
    } else {
      // A folder flag overwrites an earlier file entry of the same name, while emplace never
      // overwrites a folder.
      entries[std::string(rest.substr(0, slash))] = true;
    }
  }
  if (!found) return std::nullopt;
  std::vector<DirEntry> out;
  for (auto& [name, is_dir] : entries) out.push_back({name, is_dir});
  return out;
}

std::optional<std::string_view> FileTree::Read(std::string_view path) const {
  for (const EmbeddedFile& f : files_) {
    if (f.path == path) return f.data;
  }
  return std::nullopt;
}

const FileTree& Embedded() {
  static const FileTree tree(EmbeddedFiles());
  return tree;
}

}  // namespace qel::conformance
