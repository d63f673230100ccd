/*
 * Builds errors by joining texts while carrying sentinel addresses along: Context keeps the copied
 * list, and Wrap with an inner error lists the new sentinel first, then all of inner's.
 */
#include "base/error.h"

#include <algorithm>
#include <cstring>

namespace qel {

Error Error::Context(std::string_view prefix) const {
  Error out(*this);
  out.text_ = std::string(prefix) + ": " + text_;
  return out;
}

bool Is(const Error& err, const Sentinel& s) {
  return std::find(err.sentinels_.begin(), err.sentinels_.end(), &s) != err.sentinels_.end();
}

Error Wrap(const Sentinel& s, std::string_view detail) {
  Error out(s);
  out.text_ += ": ";
  out.text_ += detail;
  return out;
}

Error Wrap(const Sentinel& s, const Error& inner) {
  Error out = Wrap(s, std::string_view(inner.text()));
  out.sentinels_.insert(out.sentinels_.end(), inner.sentinels_.begin(), inner.sentinels_.end());
  return out;
}

}  // namespace qel
