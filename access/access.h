// The operator login and access library as the program calls it: set-up at start, the login
// of an application, the access bits of an area, the rights editor and the session entry.
//
// The library behind these calls is replaceable (SetAccessLibrary). The one installed by
// default has no operators: every login succeeds without asking (a server started by the
// service manager has nobody to ask) and every area grants every right.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace security {

// Access bits of CheckAreaAccess; bit 1 is the right to open the area.
enum : int32_t { kAccessOpen = 1, kAccessAll = -1 };

class AccessLibrary {
 public:
  virtual ~AccessLibrary() = default;
  // An application number above 0, or 0 when the login failed or was cancelled.
  virtual int32_t Login(std::string_view application, std::string_view login,
                        std::string_view password);
  virtual int32_t AreaAccess(int32_t application, int32_t flags, std::string_view area) {
    return kAccessAll;
  }
  virtual void SetAccess(int32_t application, std::string_view area, std::string_view rights) {}
  // Shows the message of a key ("AccessRestricted").
  virtual void Message(std::string_view key);
  virtual int32_t RefreshSession(int32_t application) { return 0; }
  // Forgets an application number.
  virtual void Release(int32_t application) {}

 private:
  int32_t next_ = 0;
};

// Installs a library for the whole process (nullptr: the default one); the caller keeps it
// alive until it is replaced.
void SetAccessLibrary(AccessLibrary* library);

// The folder the library keeps its tables in ("EXEDIR" stands for the data folder, since the
// program's own folder is not writable once installed) and the language settings.
struct AccessSettings {
  std::string data_path;
  std::string language_file;
  std::string language_path;
  std::string typeface;
  int16_t font_size = 0;
  int32_t font_colour = 0;
  int16_t font_weight = 0;
};
AccessSettings CurrentAccessSettings();

void SecurityInit(std::string_view data_path = "", std::string_view language_file = "",
                  std::string_view language_path = "");
void CreateSecurityTables();
void WindowFontChoice(std::string_view typeface = "", int16_t size = 0, int32_t colour = 0,
                      int16_t weight = 0);
int32_t ds_Login(std::string_view application, std::string_view login, std::string_view password);
int32_t CheckAreaAccess(int32_t application, int32_t flags, std::string_view area);
void ds_SetAccess(int32_t application, std::string_view area, std::string_view rights);
void SecurityMessage(std::string_view key);
int32_t RefreshSession(int32_t application);
void ReleaseApplication(int32_t application);

// The text shown for a message key.
std::string SecurityMessageText(std::string_view key);

}  // namespace security
