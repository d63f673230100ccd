/*
 * Tests the command-line flag parser through the wrap flag set bound to a WrapOptions struct.
 * Parse returns either the positional arguments left over or a ParseStop carrying an exit status
 * and a message. The cases cover one- and two-dash spellings, values given after = or as the next
 * argument, integer bases and limits, boolean spellings, where parsing stops, the stop messages,
 * and the layout of the usage listing.
 */
#include "cli/flags.h"

#include <gtest/gtest.h>

#include "cli/options.h"

namespace qel::cli {
namespace {

using std::chrono::nanoseconds;
using Strings = std::vector<std::string>;

// Unwraps the leftover arguments. On a ParseStop it records a non-fatal failure and returns an
// empty list, so the calling test can still check the options that were set.
Strings positional(FlagSet& f, const Strings& args) {
  auto r = f.Parse(args);
  if (auto* stop = std::get_if<ParseStop>(&r)) {
    ADD_FAILURE() << "stopped: " << stop->message;
    return {};
  }
  return std::get<Strings>(r);
}

TEST(Flags, ValuesOfEveryKindAndSpelling) {
  WrapOptions o;
  FlagSet f = WrapFlags(o);
  // "-env=" adds an empty value. "-max-procs" takes "-0b11" as its value even though it starts
  // with a dash, giving -3. "1m30.5s" is 90.5 seconds, which is 90,500,000,000 ns. Parsing stops
  // at "cmd", so the later "--rollback=false" is returned untouched.
  Strings rest = positional(f, {"-workspace", "ws", "--env=A=1", "--env", "B=2,C=3", "-env=",
                                "--max-mem=0x10", "-max-procs", "-0b11", "--timeout=1m30.5s",
                                "--rollback", "--record-dir=", "cmd", "--rollback=false", "x"});
  EXPECT_EQ(o.workspace, "ws");
  // Each repeated value is kept whole, with no split on commas. String joins the values with
  // commas, so the empty last value leaves a trailing comma.
  EXPECT_EQ(o.env.values(), (Strings{"A=1", "B=2,C=3", ""}));
  EXPECT_EQ(o.env.String(), "A=1,B=2,C=3,");
  EXPECT_EQ(o.max_mem, 16u);
  EXPECT_EQ(o.max_procs, -3);
  EXPECT_EQ(o.timeout, nanoseconds(90'500'000'000));
  EXPECT_TRUE(o.rollback) << "parsing stopped at cmd";
  EXPECT_EQ(rest, (Strings{"cmd", "--rollback=false", "x"}));
}

// A leading 0 alone means octal, so "08" fails. The prefixes 0x, 0o and 0b choose the base.
// Underscores, spaces, a doubled sign and a bare prefix are rejected, and the int64 limits are
// accepted exactly.
TEST(Flags, IntegerBasesSignsAndLimits) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {
      {"10", true, 10},       {"+10", true, 10},   {"-10", true, -10},
      {"0x1F", true, 31},     {"0X1f", true, 31},  {"017", true, 15},
      {"0o17", true, 15},     {"0b101", true, 5},  {"0", true, 0},
      {"9223372036854775807", true, INT64_MAX},    {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},           {"08", false, 0},
      {"0x", false, 0},       {"", false, 0},      {"1_000", false, 0},
      {" 1", false, 0},       {"--1", false, 0},
  };
  for (const Case& c : cases) {
    WrapOptions o;
    FlagSet f = WrapFlags(o);
    // A failed value ends parsing with a ParseStop, so the result does not hold Strings.
    auto r = f.Parse({std::string("--max-procs=") + c.text});
    EXPECT_EQ(std::holds_alternative<Strings>(r), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(o.max_procs, c.value) << c.text;
    }
  }
}

TEST(Flags, BooleanSpellings) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    WrapOptions o;
    FlagSet f = WrapFlags(o);
    positional(f, {std::string("-rollback=") + t});
    EXPECT_TRUE(o.rollback) << t;
  }
  // "-rollback" sets the flag first, so a false result shows that the later spelled value replaced
  // it.
  for (const char* v : {"0", "f", "F", "FALSE", "false", "False"}) {
    WrapOptions o;
    FlagSet f = WrapFlags(o);
    positional(f, {"-rollback", std::string("--rollback=") + v});
    EXPECT_FALSE(o.rollback) << v;
  }
  WrapOptions o;
  FlagSet f = WrapFlags(o);
  EXPECT_EQ(positional(f, {"--rollback", "false"}), Strings{"false"})
      << "a boolean never takes the next argument";
}

// A lone "-" is positional and stops parsing. Only the first "--" is consumed as the terminator.
// After a flag that needs a value, "--" is taken as that value.
TEST(Flags, WhereParsingStops) {
  struct Case {
    Strings args;
    Strings rest;
  } cases[] = {
      {{}, {}},
      {{"x", "--rollback"}, {"x", "--rollback"}},
      {{"-", "--rollback"}, {"-", "--rollback"}},
      {{"--", "--rollback"}, {"--rollback"}},
      {{"--rollback", "--", "--", "y"}, {"--", "y"}},
      {{"--workspace", "--", "y"}, {"y"}},  // "--" taken as a value
  };
  for (const Case& c : cases) {
    WrapOptions o;
    FlagSet f = WrapFlags(o);
    EXPECT_EQ(positional(f, c.args), c.rest);
  }
}

// A help request stops with status 0 even when an unknown flag follows it. Other errors give
// status 2. The message always names the flag with a single dash and ends with the full listing.
TEST(Flags, StopsWithStatusAndMessage) {
  struct Case {
    Strings args;
    int status;
    std::string first_line;
  } cases[] = {
      {{"-h"}, 0, "Usage of wrap:"},
      {{"--help", "--nosuch"}, 0, "Usage of wrap:"},
      {{"--nosuch"}, 2, "flag provided but not defined: -nosuch"},
      {{"--timeout"}, 2, "flag needs an argument: -timeout"},
      {{"--timeout", "1x"}, 2, "invalid value \"1x\" for flag -timeout: parse error"},
      {{"--max-mem=18446744073709551616"}, 2,
       "invalid value \"18446744073709551616\" for flag -max-mem: value out of range"},
      {{"--max-mem=+1"}, 2, "invalid value \"+1\" for flag -max-mem: parse error"},
      {{"--rollback=\n"}, 2, "invalid boolean value \"\\n\" for -rollback: parse error"},
      {{"--=x"}, 2, "bad flag syntax: --=x"},
      {{"---"}, 2, "bad flag syntax: ---"},
  };
  for (const Case& c : cases) {
    WrapOptions o;
    FlagSet f = WrapFlags(o);
    auto r = f.Parse(c.args);
    ASSERT_TRUE(std::holds_alternative<ParseStop>(r)) << c.args[0];
    const ParseStop& stop = std::get<ParseStop>(r);
    EXPECT_EQ(stop.status, c.status);
    // Only the first line is compared, because the rest of the message is the listing checked
    // below.
    EXPECT_EQ(stop.message.substr(0, stop.message.find('\n')), c.first_line);
    EXPECT_TRUE(stop.message.ends_with(f.Listing()));
  }
}

// Flags are listed sorted by name, not in the order they were registered. Booleans show no type
// word, and repeatable flags show "value". A string default is quoted with its inner quotes
// escaped, the duration is printed as 1m30s, and an empty or zero default is left out.
TEST(Flags, ListingShowsOnlyDefaultsThatDifferFromZero) {
  FlagSet f("demo");
  std::string s1, s2;
  int64_t i = 0;
  uint64_t u = 0;
  bool b = false;
  nanoseconds d{0};
  MultiString m;
  f.String(&s1, "b-str", "say \"x\"", "Quoted default");
  f.String(&s2, "a-str", "", "No default");
  f.Int(&i, "int", -5, "An int");
  f.Uint(&u, "uint", 7, "A uint");
  f.Bool(&b, "on", true, "A switch");
  f.Duration(&d, "wait", nanoseconds(90'000'000'000), "A wait");
  f.Multi(&m, "many", "Repeatable");
  EXPECT_EQ(f.Listing(),
            "Usage of demo:\n"
            "  -a-str string\n    \tNo default\n"
            "  -b-str string\n    \tQuoted default (default \"say \\\"x\\\"\")\n"
            "  -int int\n    \tAn int (default -5)\n"
            "  -many value\n    \tRepeatable\n"
            "  -on\n    \tA switch (default true)\n"
            "  -uint uint\n    \tA uint (default 7)\n"
            "  -wait duration\n    \tA wait (default 1m30s)\n");
}

}  // namespace
}  // namespace qel::cli
