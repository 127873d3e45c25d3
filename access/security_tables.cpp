// The four tables of the security data file: their records and keys, opening with recovery,
// the use counts, and the start-up call that makes missing tables.
#include <sys/stat.h>

#include "access/access.h"
#include "access/password_hash.h"
#include "access/security.h"
#include "rt/prompt.h"
#include "rt/safe_path.h"
#include "rt/switches.h"
#include "rt/trace.h"

namespace security {

namespace {
// The operator record's layout; the record of an earlier version (ScrambledOperatorRecord)
// differs from today's only in its password's width.
template <class R>
const rt::RecordLayout& OperatorLayout() {
  static const rt::RecordLayout l(
      "ds_operators", sizeof(R),
      {RT_FIELD(R, LOGIN), RT_FIELD(R, FIRSTNAME), RT_FIELD(R, SURNAME), RT_FIELD(R, PASSWORD),
       RT_FIELD(R, NUMBER), RT_FIELD(R, USERGROUP), RT_FIELD(R, LASTPASSWORDCHANGEDATE),
       RT_FIELD(R, HOOK1), RT_FIELD(R, HOOK2)});
  return l;
}
}  // namespace

const rt::RecordLayout& OperatorRecord::Layout() {
  return OperatorLayout<OperatorRecord>();
}

const rt::RecordLayout& ScrambledOperatorRecord::Layout() {
  return OperatorLayout<ScrambledOperatorRecord>();
}

const rt::RecordLayout& AccessRecord::Layout() {
  using R = AccessRecord;
  static const rt::RecordLayout l(
      "ds_access", sizeof(R),
      {RT_FIELD(R, APPLICATION), RT_FIELD(R, OPERATOR), RT_FIELD(R, HASHNUMBER),
       RT_FIELD(R, ACCESS), RT_FIELD(R, MOREACCESS), RT_FIELD(R, EVENMOREACCESS)});
  return l;
}

const rt::RecordLayout& NameRecord::Layout() {
  using R = NameRecord;
  static const rt::RecordLayout l(
      "ds_names", sizeof(R), {RT_FIELD(R, APPNUMBER), RT_FIELD(R, NAME), RT_FIELD(R, HASHNUMBER)});
  return l;
}

const rt::RecordLayout& LogRecord::Layout() {
  using R = LogRecord;
  static const rt::RecordLayout l(
      "ds_log", sizeof(R),
      {RT_FIELD(R, OPERATORCODE), RT_FIELD(R, APPLICATION), RT_FIELD(R, WINDOWNUMBER),
       RT_FIELD(R, ACTION), RT_FIELD(R, DATE), RT_FIELD(R, TIME), RT_FIELD(R, MACHINENAME),
       RT_FIELD(R, DESCRIPTION)});
  return l;
}

std::vector<rt::KeyDef> OperatorKeys() {
  return {{"OPE:LOGINKEY", {1}, 0}, {"OPE:KEY", {3, 2}, 0}};
}

std::vector<rt::KeyDef> AccessKeys() {
  return {{"ACC:KEY", {1, 2, 3}, 0}};
}

namespace {

struct Tables {
  // Logins are scrambled: keys compare them exactly.
  OperatorsTable ope{OperatorKeys(), "ope"};
  AccessTable acc{AccessKeys(), "access"};
  NamesTable nam{{{"NAM:KEY", {1, 2}, 0}}, "sna"};
  LogTable log{{{"LOG:KEY", {5, 6}, rt::KEY_Dup}}, "log"};
  int ope_uses = 0, nam_uses = 0;
};

Tables& T() {
  static Tables* t = new Tables;  // never destroyed: used under the lock until the end
  return *t;
}

// The file holds the operators' password hashes: only its owner may read it, nor its journal
// files (made before the first chmod, with the default mode).
void KeepPrivate(const std::string& name) {
  const std::string file = name.substr(0, name.find("\\!"));
  for (const std::string& f : {file, file + "-wal", file + "-shm"}) {
    struct stat sb;
    if (rt::StatNoLinks(f, sb) == 0 && S_ISREG(sb.st_mode) && (sb.st_mode & 077) != 0)
      rt::ChmodNoLinks(f, 0600);
  }
}

// A table of operators from an earlier version keeps passwords scrambled: each becomes its hash,
// all rows in one transaction, the scrambled bytes overwritten in the file. A password compared
// without regard to case before (as the program's login does) is hashed upper-cased.
int ConvertScrambledPasswords(OperatorsTable& ope, const rt::TableOptions& options) {
  rt::StoredTableDef stored;
  rt::TableOf<ScrambledOperatorRecord> old(OperatorKeys(), "ope");
  if (rt::Table::ReadStoredDef(ope.Name(), stored) != 0) return rt::TABLE_InvalidRecordDeclaration;
  old.SetName(ope.Name());
  int e = old.Open(options);
  if (e) return e;
  rt::Trace("Keyvane", "Operators' passwords of an earlier version are replaced by their hashes");
  const bool fold = (kMainLoginOptions & kLoginUpperCasePasswords) != 0;
  e = old.Convert(rt::TableDef{&OperatorRecord::Layout(), OperatorKeys(), "ope"}, &ope.rec, [&] {
    const ScrambledOperatorRecord& o = old.rec;
    OperatorRecord& n = ope.rec;
    n.LOGIN = o.LOGIN;
    n.FIRSTNAME = o.FIRSTNAME;
    n.SURNAME = o.SURNAME;
    n.NUMBER = o.NUMBER;
    n.USERGROUP = o.USERGROUP;
    n.LASTPASSWORDCHANGEDATE = o.LASTPASSWORDCHANGEDATE;
    n.HOOK1 = o.HOOK1;
    n.HOOK2 = o.HOOK2;
    if (o.USERGROUP == -1) {
      n.PASSWORD = kUnusablePassword;
      return true;
    }
    std::string plain = ReadBack(o.PASSWORD.Raw()).substr(0, 12);
    const std::string hash = HashPassword(plain, fold);
    std::fill(plain.begin(), plain.end(), '\0');
    n.PASSWORD = hash;
    return !hash.empty();
  });
  ope.ClearBuffer();
  return e ? e : ope.Open(options);
}

}  // namespace

OperatorsTable& Operators() {
  return T().ope;
}
AccessTable& Access() {
  return T().acc;
}
NamesTable& Names() {
  return T().nam;
}
LogTable& Log() {
  return T().log;
}

bool OpenSecurityTable(rt::Table& table) {
  SecurityHold hold;
  SecurityInitDefault();
  if (table.IsOpen()) return true;
  rt::TableOptions options;
  options.durable = true;  // operators and rights are the administrator's settings
  int e = table.Open(options);
  if (e == rt::TABLE_FileLocked) e = table.Open(options);  // another writer took long; once more
  if (e == rt::TABLE_InvalidRecordDeclaration && &table == &T().ope)
    e = ConvertScrambledPasswords(T().ope, options);
  if (e == rt::TABLE_KeysMustBeRebuilt) {
    rt::Trace("Keyvane", table.Name() + " key file is invalid; the keys are rebuilt");
    e = table.BuildKeys();
    if (e) table.Close();
  }
  if (e == rt::TABLE_NoError) {
    KeepPrivate(table.Name());
    return true;
  }
  // Reported, left closed and never made anew: what is there may be the only copy of the
  // operators and their rights.
  const std::string text = "File (" + table.Name() +
                           ") could not be opened.  Error: " + table.ErrorText() + " (" +
                           std::to_string(e) + ").";
  rt::Trace("Keyvane", text + " " + table.DriverErrorText());
  Unlocked([&] { rt::Message(text, "File Access Error", rt::Icon::Exclamation); });
  return false;
}

bool UseOperators() {
  SecurityHold hold;
  if (T().ope_uses == 0 && !OpenSecurityTable(T().ope)) return false;
  ++T().ope_uses;
  return true;
}

void CloseOperators() {
  SecurityHold hold;
  if (T().ope_uses > 0 && --T().ope_uses == 0) T().ope.Close();
}

bool UseNames() {
  SecurityHold hold;
  if (T().nam_uses == 0 && !OpenSecurityTable(T().nam)) return false;
  ++T().nam_uses;
  return true;
}

void CloseNames() {
  SecurityHold hold;
  if (T().nam_uses > 0 && --T().nam_uses == 0) T().nam.Close();
}

void OpenAreaNames() {
  SecurityHold hold;
  if (!UseNames() && rt::ProgramSwitches().Has("/SecDbg"))
    rt::Trace("Keyvane", "Just opened ds_names (" + T().nam.Name() + "). Result was " +
                             std::to_string(T().nam.Error()) + " " + T().nam.ErrorText());
}

int32_t TableProgress() {
  return 0;
}

void CreateSecurityTables() {
  SecurityHold hold;
  SecurityInitDefault();
  for (rt::Table* t : {static_cast<rt::Table*>(&T().acc), static_cast<rt::Table*>(&T().log),
                       static_cast<rt::Table*>(&T().nam), static_cast<rt::Table*>(&T().ope)}) {
    if (t->IsOpen()) continue;
    if (OpenSecurityTable(*t)) t->Close();
  }
}

void CloseSecurityTables() {
  SecurityHold hold;
  T().ope.Close();
  T().acc.Close();
  T().nam.Close();
  T().log.Close();
  T().ope_uses = T().nam_uses = 0;
}

}  // namespace security
