// Command-line switches ("/name" or "/name=value"), matched without regard to case.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rt {

enum class SwitchMatch { Exact, Prefix };

class Switches {
 public:
  Switches() = default;
  Switches(int argc, const char* const* argv);
  explicit Switches(std::vector<std::string> args);

  // True when a word equals `name` (Exact) or starts with it (Prefix), case ignored. A word
  // "/name=value" matches "/name" exactly.
  bool Has(std::string_view name, SwitchMatch how = SwitchMatch::Exact) const;
  // The value of "/name=value" (or "/name:value"), when present.
  std::optional<std::string> Value(std::string_view name) const;
  // The whole command line after the program name, words joined by blanks (some callers look
  // for switches as substrings of it, case-sensitive).
  const std::string& CommandLine() const { return line_; }
  const std::vector<std::string>& Args() const { return args_; }

 private:
  std::vector<std::string> args_;
  std::string line_;
};

// The program's switches, set once by main().
const Switches& ProgramSwitches();
void SetProgramSwitches(Switches s);

}  // namespace rt
