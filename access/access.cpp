// The calls the program makes, through the replaceable library object.
#include "access/access.h"

#include <atomic>

#include "access/security.h"
#include "rt/prompt.h"

namespace security {
namespace {

AccessLibrary& RealLibrary() {
  static AccessLibrary* l = new AccessLibrary;  // never destroyed
  return *l;
}

std::atomic<AccessLibrary*> g_library{nullptr};

AccessLibrary& Library() {
  AccessLibrary* l = g_library.load();
  return l ? *l : RealLibrary();
}

}  // namespace

int32_t AccessLibrary::Login(std::string_view application, std::string_view login,
                             std::string_view password, int32_t options) {
  return LoginOf(application, login, password, options);
}

int32_t AccessLibrary::LoginDesk(std::string_view application, std::string_view area,
                                 int32_t options) {
  return LoginDeskOf(application, area, options);
}

void AccessLibrary::CloseLibraryWindows() {
  CloseLibraryWindowsOf();
  CloseSetAccess();
}

void AccessLibrary::SetAccess(int32_t application, std::string_view area, std::string_view rights) {
  SetAccessOf(application, area, rights);
}

int32_t AccessLibrary::AreaAccess(int32_t application, int32_t flags, std::string_view area) {
  return AreaAccessOf(application, flags, area);
}

void AccessLibrary::Message(std::string_view key) {
  ShowSecurityMessage(key);
}

void SecurityMessage(std::string_view key) {
  Library().Message(key);
}

int32_t AccessLibrary::RefreshSession(int32_t application) {
  return EndEverySession(application);
}

bool CloseThreadWindows(rt::ThreadNo thread) {
  for (int i = 0; i < 50; ++i) {
    // A box the window waits on would keep it from taking the close: nobody answers it now.
    rt::AnswerPromptsOfThread(thread);
    if (!rt::PostCloseWindow(thread) || rt::Join(thread, 100)) return true;
  }
  return false;
}

void SetAccessLibrary(AccessLibrary* library) {
  g_library = library;
}

int32_t ds_Login(std::string_view application, std::string_view login, std::string_view password,
                 int32_t options) {
  return Library().Login(application, login, password, options);
}

int32_t ds_LoginDesk(std::string_view application, std::string_view area, int32_t options) {
  return Library().LoginDesk(application, area, options);
}

void CloseLibraryWindows() {
  Library().CloseLibraryWindows();
}

int32_t CheckAreaAccess(int32_t application, int32_t flags, std::string_view area) {
  return Library().AreaAccess(application, flags, area);
}

void ds_SetAccess(int32_t application, std::string_view area, std::string_view rights) {
  Library().SetAccess(application, area, rights);
}

int32_t RefreshSession(int32_t application) {
  return Library().RefreshSession(application);
}

void ReleaseApplication(int32_t application) {
  Library().Release(application);
}

}  // namespace security
