/*
 * Whole-file reading and writing built on File.
 */
#include "base/file.h"

#include <algorithm>

namespace qel {

Result<std::string> ReadFile(std::string_view path) {
  auto f = File::OpenRead(path);
  if (!f) return Fail(f.error());
  std::string out;
  if (auto size = f->Size(); size && *size > 0) out.reserve(static_cast<size_t>(*size));
  constexpr size_t kChunk = 1 << 20;
  while (true) {
    const size_t used = out.size();
    // Each round grows the string by its spare capacity or 1 MiB, whichever is more, then cuts it
    // back to what Read delivered; a read of 0 ends the loop.
    out.resize(used + std::max(kChunk, out.capacity() - used));
    auto n = f->Read(out.data() + used, out.size() - used);
    if (!n) return Fail(n.error());
    out.resize(used + *n);
    if (*n == 0) break;
  }
  if (auto st = f->Close(); !st) return Fail(st.error());
  return out;
}

Status WriteFile(std::string_view path, std::string_view data, uint32_t perm) {
  auto f = File::OpenForOverwrite(path, perm);
  if (!f) return Fail(f.error());
  if (auto st = f->Write(data); !st) return st;
  // Cuts off whatever an older, longer file still held past the new data.
  if (auto st = f->Truncate(); !st) return st;
  return f->Close();
}

}  // namespace qel
