// qel-helper-env: writes every entry of its environment, one per line, in the order the C runtime
// holds them.
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#define QEL_ENVIRON _environ
#else
extern char** environ;
#define QEL_ENVIRON environ
#endif

int main() {
  for (char** e = QEL_ENVIRON; e != nullptr && *e != nullptr; ++e) std::printf("%s\n", *e);
  return 0;
}
