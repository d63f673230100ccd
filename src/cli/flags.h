// The command-line option parser every command uses: options with one or two dashes, values after
// "=" or in the next argument, parsing that stops at the first positional argument, "-", or "--",
// and the diagnostics and option listing a user sees on a bad option.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace qel::cli {

// The value of a repeatable option: every occurrence appends, nothing is split or removed.
class MultiString {
 public:
  void Set(std::string value) { values_.push_back(std::move(value)); }
  // The values joined with "," (empty for none).
  std::string String() const;
  const std::vector<std::string>& values() const { return values_; }

 private:
  std::vector<std::string> values_;
};

// How parsing ended when it did not produce positional arguments: the text to write to standard
// error and the process status (0 for an asked-for listing, 2 for a bad option).
struct ParseStop {
  std::string message;
  int status;
};

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  // Each registers an option whose value is written to *target; the default is stored there now.
  void String(std::string* target, std::string name, std::string def, std::string help);
  void Int(int64_t* target, std::string name, int64_t def, std::string help);
  void Uint(uint64_t* target, std::string name, uint64_t def, std::string help);
  void Bool(bool* target, std::string name, bool def, std::string help);
  void Duration(std::chrono::nanoseconds* target, std::string name, std::chrono::nanoseconds def,
                std::string help);
  void Multi(MultiString* target, std::string name, std::string help);

  // Parses args (no program or command name); returns the positional arguments or why it stopped.
  std::variant<std::vector<std::string>, ParseStop> Parse(const std::vector<std::string>& args);

  // As Parse, but a stop writes its message to standard error and ends the process.
  std::vector<std::string> ParseOrExit(const std::vector<std::string>& args);

  // "Usage of <name>:" and one entry per option, in order of option name.
  std::string Listing() const;

 private:
  using Target = std::variant<std::string*, int64_t*, uint64_t*, bool*, std::chrono::nanoseconds*,
                              MultiString*>;
  struct Option {
    std::string name;
    std::string help;
    std::string def_text;  // the default's text form
    bool default_is_zero;
    Target target;
  };
  void add(Option opt);
  const Option* find(const std::string& name) const;
  ParseStop fail(const std::string& diagnostic) const;

  std::string name_;
  std::vector<Option> options_;
};

}  // namespace qel::cli
