// The published RFC 8785 examples, byte for byte, when the shared test data is present.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/json.h"

namespace qel {
namespace {

// The data directory is taken from QEL_SHARED_TESTDATA, then from a shared/testdata directory
// beside the source tree, then from a fixed path.
std::filesystem::path TestData() {
  if (const char* env = std::getenv("QEL_SHARED_TESTDATA")) return env;
  const std::filesystem::path beside = QEL_SOURCE_DIR "/../shared/testdata";
  if (std::filesystem::exists(beside)) return beside;
  return "/work/shared/testdata";
}

// An unreadable file has no error path here; the caller gets an empty string.
std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Rfc8785, PublishedExamples) {
  const std::filesystem::path dir = TestData() / "rfc8785";
  if (!std::filesystem::exists(dir / "input")) GTEST_SKIP() << "no RFC 8785 test data at " << dir;
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "input")) {
    const std::string name = entry.path().filename().string();
    // Each expected output shares its input's file name; line breaks at the end are stripped
    // because canonical text ends without one.
    std::string want = ReadAll(dir / "output" / name);
    while (!want.empty() && (want.back() == '\n' || want.back() == '\r')) want.pop_back();
    auto got = CanonicalizeJSON(ReadAll(entry.path()));
    ASSERT_TRUE(got.has_value()) << name << ": " << got.error().text();
    EXPECT_EQ(*got, want) << name;
    ++checked;
  }
  // This fails when the input directory exists but is empty, so the test cannot pass with nothing
  // checked.
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace qel
