#include "help/tip_store.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "help/help.h"
#include "rt/date.h"
#include "rt/lock_rank_band.h"
#include "rt/mutex.h"
#include "rt/safe_path.h"
#include "rt/trace.h"

namespace help {
namespace {

constexpr const char* kLabel = "TWH";

std::vector<rt::KeyDef> TipKeys() {
  const rt::RecordLayout& l = TipRecord::Layout();
  const int proc = l.Find("PROCEDURENAME"), control = l.Find("CONTROLNAME"),
            type = l.Find("CONTROLTYPE");
  const unsigned attr = rt::KEY_Dup | rt::KEY_NoCase;
  return {{"TWH:PROCEDURENAMEKEY", {proc, control}, attr},
          {"TWH:CONTROLTYPEKEY", {type}, attr},
          {"TWH:CONTROLNAMEKEY", {control, proc}, attr}};
}
enum Key { kByProcedure = 1, kByType = 2, kByControl = 3 };

bool NotFound(int rc) {
  return rc == rt::TABLE_RecordNotFound || rc == rt::TABLE_RecordNotAvailable;
}

}  // namespace

const rt::RecordLayout& TipRecord::Layout() {
  using R = TipRecord;
  static const rt::RecordLayout l(
      "Tipwell", sizeof(R),
      {RT_FIELD(R, PROCEDURENAME), RT_FIELD(R, CONTROLNAME), RT_FIELD(R, CONTROLTYPE),
       RT_FIELD(R, LASTEDITDATE), RT_FIELD(R, READONLY), RT_FIELD(R, ARCHIVE),
       RT_FIELD(R, TIPSTYLE), RT_FIELD(R, HELPTIP), RT_FIELD(R, SETTINGS), RT_FIELD(R, OTHER)});
  return l;
}

int16_t StoredTipWidth(const TipRecord& r) {
  const auto lo = static_cast<unsigned char>(r.OTHER.data[0]);
  const auto hi = static_cast<unsigned char>(r.OTHER.data[1]);
  // A record whose other memo was never written holds blanks there.
  if (lo == ' ' && hi == ' ') return 0;
  return int16_t(uint16_t(lo | (hi << 8)));
}

void SetStoredTipWidth(TipRecord& r, int16_t width) {
  r.OTHER.data[0] = char(uint16_t(width) & 0xFF);
  r.OTHER.data[1] = char(uint16_t(width) >> 8);
}

TipStore::TipStore() = default;
TipStore::~TipStore() = default;

bool TipStore::IsOpen() const {
  return table_ && table_->IsOpen();
}

void TipStore::Close() {
  if (table_) table_->Close();
  table_.reset();
}

namespace {

rt::Mutex g_upgrade_mutex{
    rt::rank::kConversion,
    "the tips file's conversion"};  // opening the file, and converting it, one window at a time

// The file with its journal files, renamed; false when the file itself could not be.
bool RenameTable(const std::string& from, const std::string& to) {
  if (rt::RenameNoLinks(from, to) != 0) return false;
  for (const char* side : {"-wal", "-shm"}) rt::RenameNoLinks(from + side, to + side);
  return true;
}

std::string FolderPart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

}  // namespace

int ConvertTipFile(const std::string& path, std::string& message,
                   const std::function<void(size_t done, size_t total)>& progress) {
  auto unable = [&](int rc) {
    message = "Unable to access Tip file : " + path +
              (rc == rt::TABLE_AccessDenied ? " because someone else is using it."
                                            : " because " + rt::TableErrorText(rc));
    return rc;
  };
  rt::StoredTableDef def;
  if (const int rc = rt::Table::ReadStoredDef(path, def)) return unable(rc);
  const rt::RecordLayout& ol = *def.layout;
  const int fields[] = {ol.Find("PROCEDURENAME"), ol.Find("CONTROLNAME"), ol.Find("CONTROLTYPE"),
                        ol.Find("HELPTIP"), ol.Find("SETTINGS")};
  for (int f : fields)
    if (f == 0) return unable(rt::TABLE_InvalidRecordDeclaration);
  const std::string old_path = FolderPart(path) + kTipOldFile;
  if (!RenameTable(path, old_path)) return unable(rt::TABLE_AccessDenied);
  rt::Table old(def.Def());
  old.SetName(old_path);
  rt::TableOf<TipRecord> fresh(TipKeys(), kLabel);
  fresh.SetName(path);
  rt::TableOptions existing;
  existing.create = false;
  int rc = old.Open(existing);
  if (!rc) rc = fresh.Create();
  if (!rc) rc = fresh.Open(existing);
  const int64_t total = rc ? 0 : old.Records();
  if (!rc) rc = old.Set(0);
  // One transaction: a conversion cut short leaves no half-made file behind.
  if (!rc) rc = fresh.Begin();
  size_t done = 0;
  while (!rc && old.Next() == rt::TABLE_NoError) {
    TipRecord& r = fresh.rec;
    r = TipRecord{};
    r.PROCEDURENAME = ol.Get(old.Buffer(), fields[0]);
    r.CONTROLNAME = ol.Get(old.Buffer(), fields[1]);
    r.CONTROLTYPE = ol.Get(old.Buffer(), fields[2]);
    r.HELPTIP = ol.Get(old.Buffer(), fields[3]);
    r.SETTINGS = ol.Get(old.Buffer(), fields[4]);
    r.LASTEDITDATE = rt::Today();
    rc = fresh.Add();
    if (progress) progress(++done, size_t(std::max<int64_t>(total, 0)));
  }
  if (!rc) rc = fresh.Commit();
  old.Close();
  fresh.Close();
  if (rc) {
    message = "Error Upgrading file : " + rt::TableErrorText(rc);
    rt::Table::Remove(path);
    RenameTable(old_path, path);
  }
  return rc;
}

int TipStore::Open(const std::string& path, const std::function<bool()>& rebuild_keys,
                   const std::function<int(const std::string&)>& upgrade) {
  Close();
  path_ = path;
  read_only_ = false;
  sound_ = true;
  open_error_.clear();
  table_ = std::make_unique<rt::TableOf<TipRecord>>(TipKeys(), kLabel);
  table_->SetName(path);
  // While a conversion runs the file lies under another name: no window may make it meanwhile.
  rt::MutexGuard g(g_upgrade_mutex);
  // A missing file is made empty, and so is one that holds nothing yet (another window may be
  // making it at this moment); a file that holds anything is never made anew.
  rt::TableOptions options;
  options.create = true;
  int rc = table_->Open(options);
  // Another window making or opening the file at the same moment may hold it: again, a few times.
  for (int i = 0; i < 5 && rc == rt::TABLE_FileLocked; ++i) rc = table_->Open(options);
  if (rc == rt::TABLE_InvalidRecordDeclaration) {
    // Made with the older layout: converted, then opened.
    std::string message;
    const int converted = upgrade ? upgrade(path) : ConvertTipFile(path, message);
    if (!message.empty()) rt::TraceLine(message);
    rc = converted ? converted : table_->Open(options);
  }
  if (rc == rt::TABLE_AccessDenied) {
    rt::TableOptions reading;
    reading.create = false;
    reading.read_only = true;
    rc = table_->Open(reading);
    read_only_ = true;
  } else if (rc == rt::TABLE_KeysMustBeRebuilt) {
    rc = rebuild_keys && rebuild_keys() ? table_->BuildKeys() : rt::TABLE_KeysMustBeRebuilt;
  }
  if (rc == rt::TABLE_FileAlreadyOpen) rc = rt::TABLE_NoError;
  if (rc != rt::TABLE_NoError) {
    open_error_ = "Error opening Tipwell file\r\n" + std::to_string(rc) + " " +
                  rt::TableErrorText(rc) + "\r\n" + path;
    sound_ = false;
    Close();
  }
  return rc;
}

int TipStore::Load(std::string_view procedure, std::string_view control, std::string_view type) {
  action_ = kTipInsert;
  kept_position_ = 0;
  int rc = rt::TABLE_FileNotOpen;
  bool found = false, by_type = false;
  by_type_ = false;
  if (IsOpen()) {
    TipRecord& b = table_->rec;
    b = TipRecord{};
    b.PROCEDURENAME = procedure;
    b.CONTROLNAME = control;
    rc = table_->Get(kByProcedure);
    if (DebugSwitch("/twDebug"))
      rt::StopBox("Tipwell", "Loading tip from : " + path_ + " proc = " + std::string(procedure) +
                                 " control " + std::string(control) + " " + std::to_string(rc) +
                                 " " + rt::TableErrorText(rc));
    if (NotFound(rc)) {
      b = TipRecord{};
      b.CONTROLNAME = control;
      rc = table_->Get(kByControl);
    }
    if (NotFound(rc)) {
      b = TipRecord{};
      b.CONTROLTYPE = type;
      rc = table_->SetFrom(kByType);
      while (rc == rt::TABLE_NoError && (rc = table_->Next()) == rt::TABLE_NoError &&
             rt::EqualNoCase(rt::Clip(b.CONTROLTYPE.View()), rt::Clip(type))) {
        if (b.PROCEDURENAME.Empty() && b.CONTROLNAME.Empty()) {
          by_type = true;
          break;
        }
      }
      if (rc == rt::TABLE_NoError && !by_type) rc = rt::TABLE_RecordNotFound;
    }
    found = rc == rt::TABLE_NoError;
    if (!found && !NotFound(rc)) sound_ = false;  // the file could not be read: never write it
  }
  if (found) {
    rec_ = table_->rec;
    kept_ = rec_;
    kept_position_ = table_->Position();
    action_ = kTipChange;
    by_type_ = by_type;
    if (by_type) {
      // A save stores a copy for this control; the type tip stays as it is.
      rec_.PROCEDURENAME = procedure;
      rec_.CONTROLNAME = control;
      rec_.CONTROLTYPE = type;
    }
    return rt::TABLE_NoError;
  }
  rec_ = TipRecord{};
  rec_.HELPTIP = kNoTipText;
  rec_.PROCEDURENAME = procedure;
  rec_.CONTROLNAME = control;
  rec_.CONTROLTYPE = type;
  return NotFound(rc) ? rt::TABLE_NoError : rc;
}

int TipStore::Fail(int rc, const char* what) {
  rt::TraceLine(std::string(what) + rt::TableErrorText(rc));
  return rc;
}

int TipStore::Write(int action, std::string_view settings) {
  if (!IsOpen()) return Fail(rt::TABLE_FileNotOpen, "ERROR, Adding Tipwell record : ");
  if (read_only_ || !sound_) return Fail(rt::TABLE_AccessDenied, "ERROR, Adding Tipwell record : ");
  rec_.SETTINGS = settings;
  rec_.LASTEDITDATE = rt::Today();
  auto add = [&](const char* what) {
    table_->rec = rec_;
    const int rc = table_->Add();
    if (rc) return Fail(rc, what);
    kept_ = rec_;
    kept_position_ = table_->Position();
    action_ = kTipChange;
    by_type_ = false;  // a copy of a type tip is now the control's own record
    return 0;
  };
  switch (action) {
    case kTipInsert:
      return add("ERROR, Adding Tipwell record : ");
    case kTipChange: {
      if (!(rec_.PROCEDURENAME == kept_.PROCEDURENAME) ||
          !(rec_.CONTROLNAME == kept_.CONTROLNAME) || kept_position_ == 0)
        return add("ERROR, Adding Tipwell record(2) : ");
      int rc = table_->GetPosition(kept_position_);
      if (!rc) {
        table_->rec = rec_;
        rc = table_->Put();
      }
      if (rc) return Fail(rc, "ERROR, Updating Tipwell record : ");
      kept_ = rec_;
      return 0;
    }
    case kTipDelete: {
      int rc = kept_position_ ? table_->GetPosition(kept_position_) : rt::TABLE_RecordNotAvailable;
      if (!rc) rc = table_->Delete();
      if (rc) return Fail(rc, "ERROR, Deleteing Tipwell record : ");
      kept_position_ = 0;
      action_ = kTipInsert;
      return 0;
    }
  }
  return Fail(rt::TABLE_InvalidKey, "ERROR, Adding Tipwell record : ");
}

int TipStore::SaveSettings(std::string_view settings) {
  const char* what = "ERROR, Saving Tipwell settings : ";
  if (!IsOpen()) return Fail(rt::TABLE_FileNotOpen, what);
  if (read_only_ || !sound_) return Fail(rt::TABLE_AccessDenied, what);
  int rc = kept_position_ ? table_->GetPosition(kept_position_) : rt::TABLE_RecordNotAvailable;
  if (!rc) {
    table_->rec.SETTINGS = settings;
    rc = table_->Put();
  }
  if (rc) return Fail(rc, what);
  rec_.SETTINGS = settings;
  kept_.SETTINGS = settings;
  return 0;
}

std::vector<TipStore::Name> TipStore::Names() {
  std::vector<Name> out;
  if (!IsOpen()) return out;
  // A second buffer: the record shown stays where it is.
  rt::TableOf<TipRecord> scan(TipKeys(), kLabel);
  scan.SetName(path_);
  rt::TableOptions reading;
  reading.create = false;
  reading.read_only = true;
  if (scan.Open(reading) || scan.Set(kByControl)) return out;
  for (size_t n = 0; n < 10000 && scan.Next() == rt::TABLE_NoError; ++n) {
    out.push_back(
        {scan.rec.PROCEDURENAME.Str(), scan.rec.CONTROLNAME.Str(), scan.rec.CONTROLTYPE.Str()});
  }
  return out;
}

}  // namespace help
