#include "help/help.h"

#include <atomic>
#include <mutex>

namespace help {
namespace {

HelpLibrary& DefaultLibrary() {
  static HelpLibrary* l = new HelpLibrary;  // never destroyed: windows may close at exit
  return *l;
}

std::atomic<HelpLibrary*> g_library{nullptr};

HelpLibrary& Library() {
  HelpLibrary* l = g_library.load();
  return l ? *l : DefaultLibrary();
}

std::mutex g_settings_mutex;
HelpSettings g_settings;

}  // namespace

void SetHelpLibrary(HelpLibrary* library) {
  g_library = library;
}

HelpSettings CurrentHelpSettings() {
  std::lock_guard<std::mutex> g(g_settings_mutex);
  return g_settings;
}

void twSetEdit(int32_t on) {
  std::lock_guard<std::mutex> g(g_settings_mutex);
  g_settings.edit = on;
}

void twSetMenuText(std::string_view text) {
  std::lock_guard<std::mutex> g(g_settings_mutex);
  g_settings.menu_text = std::string(text);
}

void twSetStayOpen(uint8_t on) {
  std::lock_guard<std::mutex> g(g_settings_mutex);
  g_settings.stay_open = on;
}

void twSetVariableWidth(uint8_t on) {
  std::lock_guard<std::mutex> g(g_settings_mutex);
  g_settings.variable_width = on;
}

void twShowHelp(std::string_view excluded) {
  Library().ShowHelp(excluded);
}

int32_t TipwellWatch(std::string_view text, int32_t flag) {
  return Library().Watch(text, flag);
}

void twShowTip(int32_t feq, std::string_view type, std::string_view name,
               std::string_view procedure, std::string_view file) {
  Library().ShowTip(feq, type, name, procedure, file);
}

void twClose() {
  Library().Close();
}

}  // namespace help
