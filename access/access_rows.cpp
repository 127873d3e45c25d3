// Applications, sessions and the access rows: how a name becomes an area number, how a rights
// word is read with its defaults, and the operations that write rows.
#include <random>
#include <set>

#include "access/access.h"
#include "access/security.h"
#include "rt/prompt.h"
#include "rt/thread.h"
#include "rt/trace.h"

namespace security {
namespace {

struct Memory {
  // MEM, by application and desk (console session; 0: the program's own, as the main window's
  // login leaves it): each console session has the operator who logged in there.
  std::map<std::pair<int32_t, int>, Session> sessions;
  std::map<int32_t, std::string> apps;  // REG: application text, upper-cased
  std::mt19937 random{std::random_device{}()};
};

Memory& M() {
  static Memory* m = new Memory;
  return *m;
}

int RandomBetween(int lo, int hi) {
  return std::uniform_int_distribution<int>(lo, hi)(M().random);
}

// Shows a warning with the lock given up.
void Warn(const std::string& text, const std::string& caption, rt::Icon icon) {
  rt::Trace("Keyvane", text);
  Unlocked([&] { rt::Message(text, caption, icon); });
}

bool AccessOpen() {
  return Access().IsOpen() || OpenSecurityTable(Access());
}

// Reads the row (app, op, area) into the buffer: 0, 35 when missing, or another error.
int ReadRow(int32_t app, int32_t op, int32_t area) {
  AccessTable& t = Access();
  t.ClearBuffer();
  t.rec.APPLICATION = int16_t(app);
  t.rec.OPERATOR = int16_t(op);
  t.rec.HASHNUMBER = int16_t(area);
  return t.Get(kAccKey);
}

}  // namespace

Session* FindSession(int32_t app) {
  int desk = rt::CurrentDesk();
  // Where no login is needed, every desk has the program's own session (nobody has a level).
  if (desk != 0 && !DeskLoginRequired()) desk = 0;
  auto it = M().sessions.find({app, desk});
  return it == M().sessions.end() ? nullptr : &it->second;
}

Session& OpenSession(int32_t app, const Session& s) {
  return M().sessions[{app, rt::CurrentDesk()}] = s;
}

int32_t EndSession(int32_t application) {
  SecurityHold hold;
  return M().sessions.erase({application, rt::CurrentDesk()}) ? 0 : 1;
}

void CopySession(int32_t app, int from, int to) {
  SecurityHold hold;
  auto it = M().sessions.find({app, from});
  if (it != M().sessions.end()) M().sessions[{app, to}] = it->second;
}

void EndDeskSession(int32_t application, int desk) {
  SecurityHold hold;
  M().sessions.erase({application, desk});
}

int32_t EndEverySession(int32_t application) {
  SecurityHold hold;
  const size_t n = std::erase_if(M().sessions, [application](const auto& kv) {
    return kv.first.first == application;
  });
  return n ? 0 : 1;
}

int16_t RegisterApplication(std::string_view application_text) {
  SecurityHold hold;
  SecurityInitDefault();
  const std::string upper = rt::Upper(application_text).substr(0, 43);
  const rt::Text<43> name = StoredName(application_text);
  int16_t number = 0;
  bool found = false;
  if (UseNames()) {
    NamesTable& t = Names();
    // Under the file's write lock: another program sharing the file cannot take the same
    // number between the search and the new row.
    const bool locked = t.Begin() == 0;
    t.Set(0);
    while (!found && t.Next() == 0)
      if (t.rec.HASHNUMBER == 0 && t.rec.NAME == name) number = t.rec.APPNUMBER, found = true;
    if (!found) {
      const auto taken = [&t](int16_t n) {
        t.ClearBuffer();
        t.rec.APPNUMBER = n;
        return !(t.SetFrom(kNamKey) != 0 || t.Next() != 0 || t.rec.APPNUMBER != n);
      };
      // A number no row carries, drawn at random; never 0, the number of a failed login. When
      // every draw was taken, the first free number from the bottom: two applications sharing
      // one number would share their rights.
      bool free = false;
      for (int i = 0; i < 100 && !free; ++i) {
        do number = int16_t(RandomBetween(-32000, 32000));
        while (number == 0);
        free = !taken(number);
      }
      for (int n = -32000; !free && n <= 32000; ++n)
        if (n != 0 && !taken(int16_t(n))) number = int16_t(n), free = true;
      t.ClearBuffer();
      t.rec.APPNUMBER = number;
      t.rec.NAME = name;
      t.rec.HASHNUMBER = 0;
      if (!free || t.Add() != 0) {
        rt::Trace("Keyvane", "Could not register an application: " + t.ErrorText());
        number = 0;
      }
    }
    if (locked && (number == 0 ? t.Rollback() : t.Commit()) != 0) number = 0;
    CloseNames();
  }
  M().apps.emplace(number, upper);
  return number;
}

std::string AppNameLookup(int32_t application) {
  SecurityHold hold;
  auto it = M().apps.find(application);
  return it == M().apps.end() ? "Not Registered" : it->second;
}

int32_t AreaNumber(int32_t app, std::string_view area_name) {
  SecurityHold hold;
  if (!UseNames()) return 0;
  NamesTable& t = Names();
  t.ClearBuffer();
  t.rec.APPNUMBER = int16_t(app);
  t.rec.NAME = StoredName(area_name);
  int32_t number = 0;
  if (t.Get(kNamKey) == 0) {
    number = t.rec.HASHNUMBER;
  } else if (t.Begin() == 0) {
    // Under the file's write lock, looked for again (another program may have added it): the
    // row count + 1, or the next number above it that no area of the application has, so that
    // two areas never share one number (and its rights).
    t.ClearBuffer();
    t.rec.APPNUMBER = int16_t(app);
    t.rec.NAME = StoredName(area_name);
    if (t.Get(kNamKey) == 0) {
      number = t.rec.HASHNUMBER;
    } else if (const int64_t rows = t.Records(); rows >= 0) {
      std::set<int32_t> used;
      t.Set(0);
      while (t.Next() == 0)
        if (t.rec.APPNUMBER == app && t.rec.HASHNUMBER > 0) used.insert(t.rec.HASHNUMBER);
      number = int32_t(rows + 1);
      while (used.count(number)) ++number;
      t.ClearBuffer();
      t.rec.APPNUMBER = int16_t(app);
      t.rec.NAME = StoredName(area_name);
      t.rec.HASHNUMBER = int16_t(number);
      if (number > INT16_MAX || t.Add() != 0) number = 0;
    }
    if ((number == 0 ? t.Rollback() : t.Commit()) != 0) number = 0;
  }
  t.ClearBuffer();
  CloseNames();
  return number;
}

bool SessionIsSupervisor(int32_t app) {
  return AccessValue(app, 0, kRowLevel) == kLevelSupervisor;
}

int32_t AccessValue(int32_t app, int32_t op, int32_t area) {
  SecurityHold hold;
  if (op == 0) {
    // No session: nobody is logged in to this application, so nobody has rights in it.
    const Session* s = FindSession(app);
    if (!s) return 0;
    op = s->op;
    if (area == kRowLevel) return s->access;
  }
  if (!AccessOpen()) return 0;
  AccessTable& t = Access();
  int e = ReadRow(app, op, area);
  if (e == 0) return t.rec.ACCESS;
  // A failed read answers "no rights", never the rights of the row read before.
  if (e != rt::TABLE_RecordNotFound) return 0;
  if (area == kRowWorkGroup || area == kRowUserGroup || op == kRowInitial) return 0;
  int32_t value = 0, more = 0, even_more = 0;
  e = ReadRow(app, op, kRowInitial);
  if (e == 0) {
    value = t.rec.ACCESS == kInitialAll ? kAccessAll : t.rec.ACCESS;
    more = t.rec.MOREACCESS;
    even_more = t.rec.EVENMOREACCESS;
  } else if (e != rt::TABLE_RecordNotFound) {
    return 0;
  }
  t.ClearBuffer();
  t.rec.APPLICATION = int16_t(app);
  t.rec.OPERATOR = int16_t(op);
  t.rec.HASHNUMBER = int16_t(area);
  t.rec.ACCESS = value;
  t.rec.MOREACCESS = more;
  t.rec.EVENMOREACCESS = even_more;
  if (t.Add() != 0) rt::Trace("Keyvane", "Could not add a default access row: " + t.ErrorText());
  return value;
}

void PutAccessRecord(int32_t app, int32_t op, int32_t area, int32_t value) {
  SecurityHold hold;
  if (!AccessOpen()) return;
  AccessTable& t = Access();
  int e = ReadRow(app, op, area);
  if (e == rt::TABLE_RecordNotFound) {
    if (t.Add() != 0)
      return Warn("Unable to Write modified access : " + t.ErrorText(), "Security",
                  rt::Icon::Exclamation);
    if (ReadRow(app, op, area) != 0)
      return Warn("Unable to Get modified access : " + t.ErrorText(), "Security",
                  rt::Icon::Exclamation);
  } else if (e != 0) {
    return Warn("Error Accessing file:Access " + t.ErrorText(), "", rt::Icon::None);
  }
  t.rec.ACCESS = value;
  if (t.Put() != 0)
    Warn("Unable to write modified access : " + t.ErrorText(), "Security", rt::Icon::Exclamation);
}

void CopyAccessRights(int32_t app, int32_t to, int32_t from) {
  SecurityHold hold;
  if (!AccessOpen()) return;
  AccessTable& t = Access();
  // The rows of `from` first, so that adding rows does not move the scan.
  std::vector<AccessRecord> rows;
  t.ClearBuffer();
  t.rec.APPLICATION = int16_t(app);
  t.rec.OPERATOR = int16_t(from);
  t.rec.HASHNUMBER = INT16_MIN;
  if (t.SetFrom(kAccKey) == 0)
    while (t.Next() == 0 && t.rec.APPLICATION == app && t.rec.OPERATOR == from)
      rows.push_back(t.rec);
  for (const AccessRecord& r : rows) {
    if (ReadRow(app, to, r.HASHNUMBER) != rt::TABLE_RecordNotFound) continue;
    t.rec = r;
    t.rec.OPERATOR = int16_t(to);
    if (t.Add() != 0) rt::Trace("Keyvane", "Could not copy an access row: " + t.ErrorText());
  }
}

int32_t GetWorkGroup(int32_t app, int16_t op) {
  return AccessValue(app, op, kRowWorkGroup);
}

void SetWorkGroup(int32_t app, int16_t op, int16_t work_group) {
  PutAccessRecord(app, op, kRowWorkGroup, work_group);
}

int32_t AreaAccessOf(int32_t app, int32_t flags, std::string_view area) {
  SecurityHold hold;
  if (SessionIsSupervisor(app)) return kAccessAll;
  if (flags & 0x1) return 0;  // an area for supervisors only
  if (!FindSession(app)) return 0;
  const int32_t number = AreaNumber(app, area);
  if (number == 0) return 0;
  const int32_t group = AccessValue(app, 0, kRowUserGroup);
  return group == 0 ? AccessValue(app, 0, number) : AccessValue(app, group, number);
}

int32_t CheckAreaLevel(int32_t app, int32_t op, std::string_view name) {
  SecurityHold hold;
  if (rt::Upper(name) == "LEVEL") return AccessValue(app, op, kRowLevel);
  const int32_t number = AreaNumber(app, name);
  return number == 0 ? 0 : AccessValue(app, op, number);
}

int16_t NextOperatorNumber() {
  SecurityHold hold;
  int candidates[25];
  for (int& c : candidates) c = RandomBetween(1, 31000);
  int highest = 0;
  if (UseOperators()) {
    OperatorsTable& t = Operators();
    t.ClearBuffer();
    t.Set(kOpeKey);
    while (t.Next() == 0) {
      highest = std::max<int>(highest, t.rec.NUMBER);
      for (int& c : candidates)
        if (c == t.rec.NUMBER) c = 0;
    }
    t.ClearBuffer();
    CloseOperators();
  }
  int result = highest + 1;
  if (result > 32000)
    for (int c : candidates)
      if (c != 0) result = c;
  // Past the 16 bits of a number no new operator can be numbered; 0 tells the caller.
  return result > INT16_MAX ? 0 : int16_t(result);
}

std::vector<UserGroup> LoadUserGroups() {
  SecurityHold hold;
  std::vector<UserGroup> groups;
  if (!UseOperators()) return groups;
  OperatorsTable& t = Operators();
  t.Set(0);
  while (t.Next() == 0)
    if (t.rec.USERGROUP == -1) groups.push_back({t.rec.FIRSTNAME.Str(), t.rec.NUMBER});
  CloseOperators();
  std::stable_sort(groups.begin(), groups.end(),
                   [](const UserGroup& a, const UserGroup& b) { return a.number < b.number; });
  return groups;
}

std::string OperatorNameLookup(int32_t app) {
  SecurityHold hold;
  const Session* s = FindSession(app);
  if (!s || s->op == 0 || !UseOperators()) return "";
  std::string name;
  OperatorsTable& t = Operators();
  t.Set(0);
  while (t.Next() == 0)
    if (t.rec.USERGROUP != -1 && t.rec.NUMBER == s->op) {
      name = t.rec.FIRSTNAME.Str() + " " + t.rec.SURNAME.Str();
      break;
    }
  CloseOperators();
  return name;
}

void SeedRandomForTests(uint32_t seed) {
  SecurityHold hold;
  M().random.seed(seed);
}

void ResetForTests() {
  SecurityHold hold;
  CloseSecurityTables();
  ResetSettings();
  M().sessions.clear();
  M().apps.clear();
}

}  // namespace security
