#include <windows.h>

#include "base/path.h"
#include "sandbox/vet.h"

namespace qel::sandbox {

// Windows processes need SystemRoot to load system libraries, so every child gets this
// process's value.
std::vector<std::string> augmentEnv(std::vector<std::string> env) {
  DWORD n = GetEnvironmentVariableW(L"SystemRoot", nullptr, 0);
  if (n == 0) return env;
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(L"SystemRoot", value.data(), n);
  value.resize(n);
  auto utf8 = path::Narrow(value);
  if (!utf8) return env;
  return augmentEnvWith(std::move(env), *utf8);
}

}  // namespace qel::sandbox
