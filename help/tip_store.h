// The tip store: one keyed table file ("tipwell.twh") of tips, each under a window procedure and
// control name, with a tip text, a settings text and the tip's width.
//
// A tip is found for (procedure, control, type) in this order: the tip of that control in that
// window; the tip of that control name in any window (blank procedure); the tip of every control
// of that type (blank procedure and control); else "No Help for This Topic".
//
// A file that cannot be read is reported and never written: a store whose open or read failed
// refuses every write, and a damaged file is neither made anew nor replaced.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rt/fixed.h"
#include "rt/record.h"
#include "rt/table.h"

namespace help {

struct TipRecord {
  rt::Text<50> PROCEDURENAME;
  rt::Text<50> CONTROLNAME;
  rt::Text<20> CONTROLTYPE;
  int32_t LASTEDITDATE = 0;
  uint8_t READONLY = 0;
  uint8_t ARCHIVE = 0;
  uint8_t TIPSTYLE = 0;
  rt::Text<10000> HELPTIP;
  rt::Text<10000> SETTINGS;
  rt::Text<1000> OTHER;  // bytes 1 and 2: the tip's width in pixels, signed, low byte first
  static const rt::RecordLayout& Layout();
};

inline constexpr const char* kNoTipText = "No Help for This Topic";

// Record actions of the editor.
enum TipAction : int { kTipInsert = 1, kTipChange = 2, kTipDelete = 3 };

// The width stored in a record's other memo (0 when none is stored), and storing one.
int16_t StoredTipWidth(const TipRecord& r);
void SetStoredTipWidth(TipRecord& r, int16_t width);

// Converting a tip file of the older layout (fixed texts of 900 and 1500 characters, no width):
// the file is renamed to kTipOldFile in its folder and stays there; a new file of the current
// layout takes its name and a record for each old one. `progress` is told after each record.
// 0, or the error code with `message` the text to show; a failed conversion puts the old file
// back under its name.
inline constexpr const char* kTipOldFile = "twTemp$).)$(";
int ConvertTipFile(const std::string& path, std::string& message,
                   const std::function<void(size_t done, size_t total)>& progress = {});

class TipStore {
 public:
  TipStore();
  ~TipStore();

  // Opens the table (creating it empty when missing). 0 when open; else the error code, and
  // OpenErrorText() is the message to show. `rebuild_keys` is asked before damaged keys are
  // rebuilt. A file that can be opened only for reading is opened so (ReadOnly()).
  // A file of the older layout is converted first, by `upgrade` (ConvertTipFile when none);
  // it answers 0 when the file was converted.
  int Open(const std::string& path, const std::function<bool()>& rebuild_keys = {},
           const std::function<int(const std::string&)>& upgrade = {});
  void Close();
  bool IsOpen() const;
  bool ReadOnly() const { return read_only_; }
  // False once a read failed for another reason than a missing record: writes are refused.
  bool Sound() const { return sound_; }
  const std::string& OpenErrorText() const { return open_error_; }
  const std::string& Path() const { return path_; }

  // Finds the tip (see above) and leaves it in Record(); the action a save takes.
  // Returns 0, or the read error when the file could not be read (the record then holds the
  // no-tip text and writes are refused).
  int Load(std::string_view procedure, std::string_view control, std::string_view type);
  TipRecord& Record() { return rec_; }
  int Action() const { return action_; }
  bool Found() const { return action_ == kTipChange; }
  // The tip shown is the type tip of every control of its type, carrying the asking control's
  // names: no record of its own exists for them.
  bool FoundByType() const { return by_type_; }

  // Writes Record() with the settings text: insert, change (a changed procedure or control
  // name adds a new record and keeps the old one) or delete. 0 or the error code; the failure
  // is also written to the trace.
  int Write(int action, std::string_view settings);
  // Writes the settings text of the current record back.
  int SaveSettings(std::string_view settings);

  // Every stored tip's names, for the link picker.
  struct Name {
    std::string procedure, control, type;
  };
  std::vector<Name> Names();

 private:
  int Fail(int rc, const char* what);

  std::unique_ptr<rt::TableOf<TipRecord>> table_;
  std::string path_;
  TipRecord rec_;
  TipRecord kept_;  // the record as loaded, for the name-change test
  int64_t kept_position_ = 0;
  int action_ = kTipInsert;
  bool by_type_ = false;
  bool read_only_ = false;
  bool sound_ = true;
  std::string open_error_;
};

}  // namespace help
