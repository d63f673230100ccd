#include <cstring>

#include "base/error.h"

namespace qel {

Error SystemError(std::string_view what, int code) {
  char buf[256];
  // The GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  std::string out(what);
  if (!out.empty()) out += ": ";
  out += text;
  return Error(std::move(out));
}

}  // namespace qel
