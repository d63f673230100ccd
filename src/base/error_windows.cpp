/*
 * Turns a Windows error code into UTF-8 message text, with trailing line breaks and periods
 * trimmed, prefixed by what was being done.
 */
#include <windows.h>

#include "base/error.h"

namespace qel {

Error SystemError(std::string_view what, int code) {
  wchar_t* wide = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&wide),
                           0, nullptr);
  std::string text;
  if (n > 0 && wide != nullptr) {
    // The first call only measures the UTF-8 length; the second writes into a string of exactly
    // that size.
    int len = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), nullptr, 0, nullptr,
                                  nullptr);
    text.resize(static_cast<size_t>(len));
    WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), text.data(), len, nullptr,
                        nullptr);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
      text.pop_back();
    }
  } else {
    text = "system error " + std::to_string(code);
  }
  // The buffer FormatMessageW allocated belongs to the caller and is released with LocalFree.
  if (wide != nullptr) LocalFree(wide);
  std::string out(what);
  if (!out.empty()) out += ": ";
  out += text;
  return Error(std::move(out));
}

}  // namespace qel
