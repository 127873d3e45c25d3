#include "rt/mutex.h"
#include "upgrade/upgrade.h"

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "rt/fixed.h"

namespace upgrade {
namespace {

struct State {
  rt::Mutex m{rt::LockRank::kLeaf, "the upgrade's options and drivers"};
  std::atomic<uint8_t> upgrading{0};
  std::map<std::string, int32_t> options;  // by lower-cased name
  std::set<std::string> drivers;
  std::set<std::string> ignored;
  struct UsingFile {
    int16_t version = 0;
    std::string label, file;
  };
  std::map<std::string, UsingFile> using_files;  // by prefix
};

State& S() {
  static State* s = new State;
  return *s;
}

}  // namespace

std::atomic<uint8_t>& ds_UpgradingFlag() {
  return S().upgrading;
}

void ds_SetOption(std::string_view name, int32_t value) {
  rt::MutexGuard g(S().m);
  S().options[rt::Lower(name)] = value;
}

int32_t ds_GetOption(std::string_view name) {
  rt::MutexGuard g(S().m);
  auto it = S().options.find(rt::Lower(name));
  return it == S().options.end() ? 0 : it->second;
}

void ds_AddDriver(std::string_view, int32_t, int32_t& result, std::string_view driver) {
  rt::MutexGuard g(S().m);
  S().drivers.insert(rt::Lower(driver));
  result = 0;
}

bool IsDriverRegistered(std::string_view driver) {
  rt::MutexGuard g(S().m);
  return S().drivers.count(rt::Lower(driver.substr(0, 3))) != 0;
}

void ds_IgnoreDriver(std::string_view name, int32_t value) {
  rt::MutexGuard g(S().m);
  if (value != 0)
    S().ignored.insert(rt::Lower(name));
  else
    S().ignored.erase(rt::Lower(name));
}

bool IsDriverIgnored(std::string_view name) {
  rt::MutexGuard g(S().m);
  return S().ignored.count(rt::Lower(name)) != 0;
}

bool ds_UsingFile(std::string_view file, int16_t version, std::string_view label,
                  std::string_view prefix) {
  rt::MutexGuard g(S().m);
  return S()
      .using_files
      .emplace(rt::Upper(prefix), State::UsingFile{version, std::string(label), std::string(file)})
      .second;
}

std::string UsingFileLabel(std::string_view prefix) {
  rt::MutexGuard g(S().m);
  auto it = S().using_files.find(rt::Upper(prefix));
  return it == S().using_files.end() ? std::string() : it->second.label;
}

void ForgetUsingFilesForTest() {
  rt::MutexGuard g(S().m);
  S().using_files.clear();
}

int16_t UsingFileVersion(std::string_view prefix) {
  rt::MutexGuard g(S().m);
  auto it = S().using_files.find(rt::Upper(prefix));
  return it == S().using_files.end() ? 0 : it->second.version;
}

}  // namespace upgrade
