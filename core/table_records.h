// Records of the mail store's two keyed tables, "Emails.tps" and "ToDel.tps" in the data
// folder. Field names carry no prefix; the tables' prefixes are EMA and TOD.
#pragma once

#include <cstdint>

#include "rt/record.h"

namespace core {

// Longest path a table keeps (with its terminating zero); paths are never cut: a longer one is
// refused by the writer.
constexpr size_t kPathSize = 4096;

// One stored message of a local mailbox.
struct EmailsRecord {
  rt::Text<80> MAILBOXNAME;
  int32_t EMAILID = 0;            // message id within the mailbox; the POP3 message number
  int64_t SIZE = 0;               // file size in bytes, envelope included
  rt::CText<kPathSize> FILENAME;  // full path of the message file
  int32_t PRIORITY = 0;           // 2 when stored, 0 after a rebuild
  int64_t ONLYRESENDSS2000 = 0;   // a resend time in seconds since 2000
  uint8_t SENDFLAG = 0;
  uint8_t SYSTEMMESSAGE = 0;
  rt::Text<17> UIDL;
  uint8_t DELME = 0;  // 1: marked for deletion by the POP3 server
  int32_t DATE = 0;   // file date (day number)
  int32_t TIME = 0;   // file time (hundredths since midnight + 1)
  int32_t WARNING1SENT = 0;
  int32_t WARNING2SENT = 0;
  // The message's size on the wire as a POP3 client counts it (core/message_text.h), known
  // when the file was stored or measured since; 0 when not known.
  int64_t WIRESIZE = 0;
  static const rt::RecordLayout& Layout();
};

// A message file whose deletion failed and is still owed.
struct ToDelRecord {
  rt::CText<kPathSize> FILENAME;
  static const rt::RecordLayout& Layout();
};

// Key names, in declaration order.
inline constexpr const char* kEmailsKeyMailBoxSendFlagPrioritySize =
    "EMA:MailBoxName_SendFlag_Priority_Size_Key";
inline constexpr const char* kEmailsKeyFileName = "EMA:FileName_Key";
inline constexpr const char* kEmailsKeyMailBox = "EMA:MailBoxName_Key";
inline constexpr const char* kEmailsKeyMailBoxEmailID = "EMA:MailBoxName_EmailID_Key";
inline constexpr const char* kToDelKeyFileName = "TOD:FileName_Key";
// Their numbers, as Get and SetFrom take them (1-based, in the same order).
enum EmailsKeyNo : int {
  kEmailsKeyNoMailBoxSendFlagPrioritySize = 1,
  kEmailsKeyNoFileName = 2,
  kEmailsKeyNoMailBox = 3,
  kEmailsKeyNoMailBoxEmailID = 4,
};
enum ToDelKeyNo : int { kToDelKeyNoFileName = 1 };

}  // namespace core
