/*
 * Parses command-line options into variables the caller owns and builds the diagnostics and
 * listing a user sees. Each registration stores its default in the target at once and keeps an
 * Option record, sorted by name, that holds the default's text. Parse walks the arguments left to
 * right, looks each option up by name, converts its value with the number, boolean and duration
 * readers here, and writes it through the target pointer. A bad option ends parsing with a
 * ParseStop carrying the message plus the full listing, which ParseOrExit prints before ending the
 * process.
 */
#include "cli/flags.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "base/duration.h"
#include "base/text.h"
#include "cli/exit.h"

namespace qel::cli {

// Joins in insertion order, so values "a" and "b" give "a,b"; a value that itself holds a comma
// cannot be told apart in the result.
std::string MultiString::String() const {
  std::string out;
  for (size_t i = 0; i < values_.size(); ++i) {
    if (i > 0) out += ',';
    out += values_[i];
  }
  return out;
}

namespace {

// Why a value was rejected, as the diagnostics show it.
constexpr const char* kParseError = "parse error";
constexpr const char* kRangeError = "value out of range";

enum class NumError { kNone, kSyntax, kRange };

// Digits of an unsigned number with an optional base prefix: 0x hexadecimal, 0o or a leading 0
// octal, 0b binary, otherwise decimal.
NumError parseMagnitude(std::string_view s, uint64_t& out) {
  // A prefix is sought only when two or more characters remain, so "0" alone is decimal zero; "08"
  // takes the leading-zero octal branch and fails, since 8 is no octal digit.
  unsigned base = 10;
  if (s.size() >= 2 && s[0] == '0') {
    // OR-ing with 0x20 lowercases an ASCII letter, so 0X, 0O and 0B work too.
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'x') {
      base = 16, s.remove_prefix(2);
    } else if (p == 'o') {
      base = 8, s.remove_prefix(2);
    } else if (p == 'b') {
      base = 2, s.remove_prefix(2);
    } else {
      base = 8, s.remove_prefix(1);
    }
  }
  // A bare prefix such as "0x" leaves nothing and is a syntax error, as is an empty argument.
  if (s.empty()) return NumError::kSyntax;
  uint64_t v = 0;
  bool overflow = false;
  for (char c : s) {
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
      d = static_cast<unsigned>((c | 0x20) - 'a' + 10);
    } else {
      return NumError::kSyntax;
    }
    if (d >= base) return NumError::kSyntax;
    // This is v*base + d > max, rewritten so that it cannot overflow; scanning goes on afterwards,
    // so a later bad character still reports a syntax error.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / base) overflow = true;
    v = v * base + d;
  }
  if (overflow) return NumError::kRange;
  out = v;
  return NumError::kNone;
}

NumError parseInt(std::string_view s, int64_t& out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t mag = 0;
  NumError e = parseMagnitude(s, mag);
  if (e != NumError::kNone) return e;
  const uint64_t limit = uint64_t{1} << 63;
  // Negative values may reach 2^63 and positive ones must stay below it: "-9223372036854775808"
  // passes, "9223372036854775808" is a range error.
  if (neg ? mag > limit : mag >= limit) return NumError::kRange;
  // Negating in unsigned arithmetic avoids signed overflow when the magnitude is 2^63, which
  // becomes the minimum int64_t.
  out = neg ? static_cast<int64_t>(uint64_t{0} - mag) : static_cast<int64_t>(mag);
  return NumError::kNone;
}

// Only these exact spellings count; anything else, such as "yes", leaves out unchanged and returns
// false.
bool parseBool(std::string_view s, bool& out) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return out = true, true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return out = false, true;
  }
  return false;
}

const char* numErrorText(NumError e) { return e == NumError::kRange ? kRangeError : kParseError; }

}  // namespace

// Sorting after every insert keeps options_ in name order for Listing.
void FlagSet::add(Option opt) {
  options_.push_back(std::move(opt));
  std::sort(options_.begin(), options_.end(),
            [](const Option& a, const Option& b) { return a.name < b.name; });
}

void FlagSet::String(std::string* target, std::string name, std::string def, std::string help) {
  *target = def;
  add({std::move(name), std::move(help), def, def.empty(), target});
}

void FlagSet::Int(int64_t* target, std::string name, int64_t def, std::string help) {
  *target = def;
  add({std::move(name), std::move(help), std::to_string(def), def == 0, target});
}

void FlagSet::Uint(uint64_t* target, std::string name, uint64_t def, std::string help) {
  *target = def;
  add({std::move(name), std::move(help), std::to_string(def), def == 0, target});
}

void FlagSet::Bool(bool* target, std::string name, bool def, std::string help) {
  *target = def;
  add({std::move(name), std::move(help), def ? "true" : "false", !def, target});
}

void FlagSet::Duration(std::chrono::nanoseconds* target, std::string name,
                       std::chrono::nanoseconds def, std::string help) {
  *target = def;
  add({std::move(name), std::move(help), FormatDuration(def), def.count() == 0, target});
}

void FlagSet::Multi(MultiString* target, std::string name, std::string help) {
  // Stores nothing: values the target already holds become the default text, and later occurrences
  // append to them.
  add({std::move(name), std::move(help), target->String(), target->values().empty(), target});
}

const FlagSet::Option* FlagSet::find(const std::string& name) const {
  for (const Option& o : options_) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

std::string FlagSet::Listing() const {
  std::string out = "Usage of " + name_ + ":\n";
  for (const Option& o : options_) {
    out += "  -" + o.name;
    const char* kind = std::visit(
        [](auto* t) -> const char* {
          using T = std::remove_pointer_t<decltype(t)>;
          if constexpr (std::is_same_v<T, std::string>) return "string";
          if constexpr (std::is_same_v<T, int64_t>) return "int";
          if constexpr (std::is_same_v<T, uint64_t>) return "uint";
          if constexpr (std::is_same_v<T, bool>) return "";
          if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) return "duration";
          if constexpr (std::is_same_v<T, MultiString>) return "value";
        },
        o.target);
    if (*kind != '\0') out += std::string(" ") + kind;
    out += "\n    \t" + o.help;
    // Zero defaults are left out of the listing; only string defaults are quoted.
    if (!o.default_is_zero) {
      const bool quoted = std::holds_alternative<std::string*>(o.target);
      out += " (default " + (quoted ? QuoteGo(o.def_text) : o.def_text) + ")";
    }
    out += "\n";
  }
  return out;
}

ParseStop FlagSet::fail(const std::string& diagnostic) const {
  return {diagnostic + "\n" + Listing(), 2};
}

std::variant<std::vector<std::string>, ParseStop> FlagSet::Parse(
    const std::vector<std::string>& args) {
  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    // A lone "-" or an argument without a leading dash ends the options and stays as the first
    // positional argument.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options and is consumed
        ++i;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
    ++i;
    bool has_value = false;
    std::string value;
    // "-env=A=B" splits at the first "=" into name "env" and value "A=B".
    if (size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    const Option* opt = find(name);
    if (opt == nullptr) {
      // help and h give the listing with status 0 only when no option of that name is registered.
      if (name == "help" || name == "h") return ParseStop{Listing(), 0};
      return fail("flag provided but not defined: -" + name);
    }
    // A boolean never takes the next argument: "-rollback false" sets true and leaves "false"
    // positional; only "-rollback=false" clears it.
    if (bool* const* b = std::get_if<bool*>(&opt->target)) {
      if (!has_value) {
        **b = true;
      } else if (!parseBool(value, **b)) {
        return fail("invalid boolean value " + QuoteGo(value) + " for -" + name + ": " +
                    kParseError);
      }
      continue;
    }
    if (!has_value) {
      // Without "=", the next argument is the value whatever it looks like, even one starting with
      // a dash.
      if (i >= args.size()) return fail("flag needs an argument: -" + name);
      value = args[i++];
    }
    const auto invalid = [&](const char* why) {
      return fail("invalid value " + QuoteGo(value) + " for flag -" + name + ": " + why);
    };
    if (auto* s = std::get_if<std::string*>(&opt->target)) {
      **s = value;
    } else if (auto* m = std::get_if<MultiString*>(&opt->target)) {
      (*m)->Set(value);
    } else if (auto* n = std::get_if<int64_t*>(&opt->target)) {
      if (NumError e = parseInt(value, **n); e != NumError::kNone) return invalid(numErrorText(e));
    } else if (auto* u = std::get_if<uint64_t*>(&opt->target)) {
      if (NumError e = parseMagnitude(value, **u); e != NumError::kNone) {
        return invalid(numErrorText(e));
      }
    } else if (auto* d = std::get_if<std::chrono::nanoseconds*>(&opt->target)) {
      auto parsed = ParseDuration(value);
      if (!parsed) return invalid(kParseError);
      **d = *parsed;
    }
  }
  return std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
}

std::vector<std::string> FlagSet::ParseOrExit(const std::vector<std::string>& args) {
  auto result = Parse(args);
  if (auto* stop = std::get_if<ParseStop>(&result)) {
    std::fputs(stop->message.c_str(), stderr);
    // Exit does not return, so only a successful parse reaches the return below.
    Exit(stop->status);
  }
  return std::get<std::vector<std::string>>(std::move(result));
}

}  // namespace qel::cli
