// The product identity record: names, version, data folder, pictures, service names and the
// fields of the feedback report. One instance, GlobalBrand, filled once at start-up; after that
// nothing writes it and every thread reads it without a lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rt/fixed.h"

namespace core {

// The product's one name and version, in every window, message and `--version`.
inline constexpr const char* kProductName = "Tarnbeck Devev Udizev";
inline constexpr const char* kProductVersion = "3.00";
inline constexpr int32_t kProductBuild = 2102;

class Brand {
 public:
  struct Info {
    rt::Text<40> APPNAME;
    rt::Text<40> TITLENAME;
    int32_t BUILDNUMBER = 0;
    int32_t COPYRIGHTTYPE = 0;
    // The data folder. A path is never cut, so it is held at full length; at start-up it
    // becomes the resolved absolute folder (ResolveDataFolder).
    std::string DATAPATH;
    rt::Text<80> EMAILSUPPORT;
    rt::Text<256> EMAILSUPPORTURL;
    rt::Text<40> FAX;
    rt::Text<256> FULLNAME;
    rt::Text<40> TEL;
    rt::Text<80> LOGOCOMPANY;
    rt::Text<80> LOGOABOUT;
    rt::Text<80> LOGOMAIN;
    rt::Text<80> LOGOMAINBACK;
    rt::Text<80> LOGOWIZARD;
    int32_t NOTASKTRAYICON = 0;
    int32_t NOHELPCOMPANYWEB = 0;
    int32_t NOHELPPRODUCTWEB = 0;
    rt::CText<40> SERVICENAME;
    rt::CText<40> SERVICEDISPLAYNAME;
    rt::CText<256> SERVICEDESCRIPTION;
    rt::Text<80> URLCOMPANY;
    rt::Text<80> URLHELP;
    rt::Text<80> URLPRODUCT;
    rt::Text<40> VERSION;
    int32_t VERSIONPOSX = 0;
    int32_t VERSIONPOSY = 0;
  };
  struct Security {
    rt::Text<40> APPNAME;
    // The feedback message is stored only when this is not blank. It stays blank: no report of
    // host name, addresses and machine ids leaves the machine unless someone sets it.
    rt::Text<80> ESREPORTEMAIL;
    rt::Text<80> ESREPORTSUBJECT;
    rt::Text<80> ADMINREQUESTSTR;
  };

  Info INFO;
  Security SECURITY;

  virtual ~Brand() = default;

  // Asked by SaveMessage, with all of its arguments, before anything is stored: 0 stores the
  // message, 1 refuses quietly, 2 refuses with a warning. This product always answers 0.
  virtual int32_t SaveMessageAction(std::string_view mailbox, std::string_view text,
                                    uint8_t system_message, uint8_t send_flag,
                                    std::string_view first_data, uint8_t action) const;
};

// "Version " + VERSION + " (build " + BUILDNUMBER + ")", as the windows show it.
std::string VersionText(const Brand::Info& info);
// One of the two copyright lines: COPYRIGHTTYPE 1 names this product's brand, any other value the
// maker.
std::string CopyrightText(int32_t type);

// Fills the record in the designed order; DATAPATH gets the default ".\Data" in its local form.
void InitBrand(Brand& b);

// The one identity record.
Brand& GlobalBrand();

// The data folder as an absolute path, created (mode 0700) when missing: `requested` when not
// empty (relative to the current folder when relative), else "Data" below the current folder.
// Returns false with `error` set when it cannot be made or is not a folder. `made`, when given,
// gets the outermost folder this call created ("" when the whole path was there), for a run
// that does not start to remove again.
bool ResolveDataFolder(const std::string& requested, std::string& folder, std::string& error,
                       std::string* made = nullptr);

// Whether the program may write everything it needs below the data folder `folder`: the folder,
// its Logs, OutBox and MailBoxes folders and each mailbox's folder (where they exist), and the
// files at its top and in Logs. Returns false with `error` naming the first it may not write.
bool CheckDataFolderWritable(const std::string& folder, std::string& error);
// Whether nobody but this user and root can change what lies in the data folder `folder`: it and
// every folder above it belong to one of them and no one else can write in them (a sticky folder
// such as /tmp may lie above it), and no link lies in it or in the folders the program writes
// in. `error` says what is wrong and what to do.
bool CheckDataFolderSafe(const std::string& folder, std::string& error);

// A file below the data folder: DATAPATH joined with `relative` by one "/".
std::string DataFile(std::string_view relative);
// The same below any folder.
std::string JoinPath(std::string_view folder, std::string_view relative);

}  // namespace core
