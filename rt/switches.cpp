#include "rt/switches.h"

#include <memory>
#include <mutex>

#include "rt/fixed.h"
#include "rt/mutex.h"

namespace rt {

Switches::Switches(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) args_.emplace_back(argv[i]);
  for (auto& a : args_) line_ += (line_.empty() ? "" : " ") + a;
}

Switches::Switches(std::vector<std::string> args) : args_(std::move(args)) {
  for (auto& a : args_) line_ += (line_.empty() ? "" : " ") + a;
}

namespace {
std::string_view WordName(std::string_view w) {
  size_t eq = w.find_first_of("=");
  return eq == std::string_view::npos ? w : w.substr(0, eq);
}
}  // namespace

bool Switches::Has(std::string_view name, SwitchMatch how) const {
  for (auto& a : args_) {
    std::string_view w = a;
    if (how == SwitchMatch::Exact) {
      if (EqualNoCase(WordName(w), name)) return true;
    } else if (w.size() >= name.size() && EqualNoCase(w.substr(0, name.size()), name)) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> Switches::Value(std::string_view name) const {
  for (auto& a : args_) {
    std::string_view w = a;
    if (w.size() > name.size() && EqualNoCase(w.substr(0, name.size()), name) &&
        (w[name.size()] == '=' || w[name.size()] == ':'))
      return std::string(w.substr(name.size() + 1));
  }
  return std::nullopt;
}

namespace {
rt::Mutex g_m{rt::LockRank::kLeaf, "the program's switches"};
Switches* g_switches = nullptr;
}  // namespace

const Switches& ProgramSwitches() {
  rt::MutexGuard g(g_m);
  if (!g_switches) g_switches = new Switches;
  return *g_switches;
}

void SetProgramSwitches(Switches s) {
  rt::MutexGuard g(g_m);
  delete g_switches;
  g_switches = new Switches(std::move(s));
}

}  // namespace rt
