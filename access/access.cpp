#include "access/access.h"

#include <atomic>
#include <mutex>

#include "rt/prompt.h"

namespace security {
namespace {

// The library has its own lock around all of its functions; it never takes the process lock.
std::mutex g_mutex;
AccessSettings g_settings;

AccessLibrary& DefaultLibrary() {
  static AccessLibrary* l = new AccessLibrary;  // never destroyed
  return *l;
}

std::atomic<AccessLibrary*> g_library{nullptr};

AccessLibrary& Library() {
  AccessLibrary* l = g_library.load();
  return l ? *l : DefaultLibrary();
}

}  // namespace

int32_t AccessLibrary::Login(std::string_view, std::string_view, std::string_view) {
  std::lock_guard<std::mutex> g(g_mutex);
  return ++next_;
}

void AccessLibrary::Message(std::string_view key) {
  rt::Message(SecurityMessageText(key), "Access", rt::Icon::Exclamation);
}

std::string SecurityMessageText(std::string_view key) {
  if (key == "AccessRestricted") return "You do not have access to this part of the program.";
  return std::string(key);
}

void SetAccessLibrary(AccessLibrary* library) {
  g_library = library;
}

AccessSettings CurrentAccessSettings() {
  std::lock_guard<std::mutex> g(g_mutex);
  return g_settings;
}

void SecurityInit(std::string_view data_path, std::string_view language_file,
                  std::string_view language_path) {
  std::lock_guard<std::mutex> g(g_mutex);
  g_settings.data_path = std::string(data_path);
  g_settings.language_file = std::string(language_file);
  g_settings.language_path = std::string(language_path);
}

void CreateSecurityTables() {
  // No operators and no rights are kept yet, so there is no table to create.
}

void WindowFontChoice(std::string_view typeface, int16_t size, int32_t colour, int16_t weight) {
  std::lock_guard<std::mutex> g(g_mutex);
  g_settings.typeface = std::string(typeface);
  g_settings.font_size = size;
  g_settings.font_colour = colour;
  g_settings.font_weight = weight;
}

int32_t ds_Login(std::string_view application, std::string_view login, std::string_view password) {
  return Library().Login(application, login, password);
}

int32_t CheckAreaAccess(int32_t application, int32_t flags, std::string_view area) {
  return Library().AreaAccess(application, flags, area);
}

void ds_SetAccess(int32_t application, std::string_view area, std::string_view rights) {
  Library().SetAccess(application, area, rights);
}

void SecurityMessage(std::string_view key) {
  Library().Message(key);
}

int32_t RefreshSession(int32_t application) {
  return Library().RefreshSession(application);
}

void ReleaseApplication(int32_t application) {
  Library().Release(application);
}

}  // namespace security
