// Errors are values. An Error carries its text and the identities of every sentinel it wraps, so
// Is(err, ErrX) holds through any amount of wrapping while the text reads "sentinel: detail".
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// A fixed error value with a fixed text. Sentinels are compared by identity (address), never by
// text; declare each one once, as a namespace-scope constant.
class Sentinel {
 public:
  explicit constexpr Sentinel(const char* text) : text_(text) {}
  Sentinel(const Sentinel&) = delete;
  Sentinel& operator=(const Sentinel&) = delete;
  constexpr const char* text() const { return text_; }

 private:
  const char* text_;
};

class Error {
 public:
  Error() = default;
  // A plain error with no sentinel.
  explicit Error(std::string text) : text_(std::move(text)) {}
  // The sentinel itself, text unchanged.
  Error(const Sentinel& s) : text_(s.text()), sentinels_{&s} {}  // NOLINT: implicit on purpose

  const std::string& text() const { return text_; }
  const std::vector<const Sentinel*>& sentinels() const { return sentinels_; }

  // The same error with "prefix: " in front of its text; wrapped sentinels stay testable.
  Error Context(std::string_view prefix) const;

  friend bool Is(const Error& err, const Sentinel& s);
  friend Error Wrap(const Sentinel& s, std::string_view detail);
  friend Error Wrap(const Sentinel& s, const Error& inner);

 private:
  std::string text_;
  std::vector<const Sentinel*> sentinels_;
};

// True when err is s or wraps it at any depth.
bool Is(const Error& err, const Sentinel& s);
// "sentinel text: detail", testable as s.
Error Wrap(const Sentinel& s, std::string_view detail);
// "sentinel text: inner text", testable as s and as every sentinel inner wraps.
Error Wrap(const Sentinel& s, const Error& inner);
// An error from the host's error number (errno on POSIX, GetLastError on Windows), with the host's
// message text, prefixed by what was being done: "open /x: No such file or directory".
Error SystemError(std::string_view what, int code);

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(const Sentinel& s) { return std::unexpected<Error>(Error(s)); }
inline std::unexpected<Error> Fail(const Sentinel& s, std::string_view detail) {
  return std::unexpected<Error>(Wrap(s, detail));
}

}  // namespace qel
