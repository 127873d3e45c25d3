// Table files: opening, creating and checking a file; statements, errors and transactions.
// The record operations are in table_rows.cpp.
#include "rt/table.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "rt/durable.h"
#include "rt/fixed.h"
#include "rt/lock_io.h"
#include "rt/mutex.h"
#include "rt/safe_path.h"
#include "rt/table_key.h"

namespace rt {

using table_detail::DeclarationText;
using table_detail::Signature;

namespace {

// How long a writer waits for another connection's write to end: the runtime's lock recovery
// time.
constexpr int kBusyTimeoutMs = 10000;
// A conversion waits longer for a file another program holds: it runs once, at an open.
constexpr int kConvertLockMs = 30000;

const struct {
  int code;
  const char* text;
} kErrorTexts[] = {
    {TABLE_NoError, "No Error"},
    {TABLE_FileNotFound, "File Not Found"},
    {TABLE_PathNotFound, "Path Not Found"},
    {TABLE_AccessDenied, "Access Denied"},
    {TABLE_EntryNotFound, "Entry Not Found"},
    {TABLE_FileLocked, "File Is Already Locked"},
    {TABLE_RecordNotAvailable, "Record Not Available"},
    {TABLE_RecordNotFound, "Record Not Found"},
    {TABLE_InvalidDataFile, "Invalid Data File"},
    {TABLE_FileNotOpen, "File Not Open"},
    {TABLE_DuplicateKey, "Creates Duplicate Key"},
    {TABLE_KeysMustBeRebuilt, "Key File Must Be Rebuilt"},
    {TABLE_InvalidRecordDeclaration, "Invalid Record Declaration"},
    {TABLE_FileAlreadyOpen, "File Already Open"},
    {TABLE_TransactionActive, "Transaction Already Active"},
    {TABLE_InvalidKey, "Invalid Index String"},
    {TABLE_FileSystemError, "File System Error"},
    {TABLE_NoTransaction, "No Transaction Active"},
};

// The runtime's code for an SQLite result (extended codes on).
int CodeOfSql(int rc, int sys_errno) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
      return TABLE_NoError;
    case SQLITE_CONSTRAINT:
      return TABLE_DuplicateKey;
    case SQLITE_NOTADB:
      return TABLE_InvalidDataFile;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return TABLE_FileLocked;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return TABLE_AccessDenied;
    case SQLITE_CANTOPEN:
      if (sys_errno == ENOENT) return TABLE_FileNotFound;
      if (sys_errno == EACCES || sys_errno == EPERM) return TABLE_AccessDenied;
      return TABLE_FileSystemError;
    default:
      return TABLE_FileSystemError;
  }
}

// SQLite's files beside a table, which it opens by name: its rollback journal and, in
// write-ahead mode, the log and its shared index.
constexpr const char* kSideFiles[] = {"-journal", "-wal", "-shm"};
constexpr unsigned char kJournalMagic[] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
constexpr unsigned char kWalMagic[] = {0x37, 0x7f, 0x06};  // then 0x82 or 0x83

// What is wrong with `name` in `dir` as the file `side` of a table, or "" when nothing is (or
// there is none).
std::string SideFileTrouble(int dir, const std::string& name, std::string_view side) {
  struct stat st {};
  if (StatAtNoLinks(dir, name, st) != 0) return "";
  if (S_ISLNK(st.st_mode)) return "is a symbolic link";
  if (!S_ISREG(st.st_mode)) return "is not a plain file";
  if (st.st_nlink > 1) return "has another name too (a hard link)";
  if (st.st_size == 0 || side == "-shm") return "";
  unsigned char head[8] = {};
  const int fd = OpenAtNoLinks(dir, name, O_RDONLY);
  if (fd < 0) return "";  // gone meanwhile (or changed: its notice, and SQLite meets it later)
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  ::close(fd);
  // A journal whose first byte is 0 (its header not yet synced, or cleared) is no hot journal:
  // SQLite leaves it alone.
  if (side == "-journal")
    return (n > 0 && head[0] == 0) || (n == 8 && std::memcmp(head, kJournalMagic, 8) == 0)
               ? ""
               : "is no journal SQLite wrote";
  const bool wal = n >= 4 && std::memcmp(head, kWalMagic, 3) == 0 && (head[3] | 1) == 0x83;
  return wal ? "" : "is no write-ahead log SQLite wrote";
}

// The side files of `file` (in `dir`, reached without links) that SQLite would open: a link, a
// file with a second name or one SQLite did not write would make it write elsewhere, or wait for
// a lock that never comes. False when one is such. Each trouble is reported once, until the file
// is right; another trouble in its place is reported too, whether or not a walk saw the file
// right between the two (a connection open already makes no walk).
bool SideFilesSound(int dir, const std::string& file, const std::string& leaf) {
  static Mutex* m = new Mutex(LockRank::kLeaf, "rt/table.cpp reported side files");
  static auto* reported = new std::map<std::string, std::string>;  // side file: trouble told
  bool sound = true;
  for (const char* side : kSideFiles) {
    const std::string path = file + side;
    const std::string trouble = SideFileTrouble(dir, leaf + side, side);
    bool first = false;
    {
      MutexGuard g(*m);
      if (trouble.empty()) {
        reported->erase(path);
      } else {
        std::string& told = (*reported)[path];
        first = told != trouble;
        told = trouble;
      }
    }
    if (first)
      ReportRefusal("Refused: " + path + " " + trouble + "; " + file +
                    " is neither read nor written until that file is removed, and is used "
                    "again by itself then");
    sound = sound && trouble.empty();
  }
  return sound;
}


// The walk to a table's file before SQLite opens it by name: its folder reached without links
// (rt/safe_path.h), and below the data folder at its top, whose path the start checked; the
// file itself, when there, a plain file with one name (opened through the layer, which refuses
// and reports anything else); its side files sound. TABLE_NoError, with `exists`, or the code.
int WalkToTable(const std::string& file, bool& exists) {
  exists = false;
  const std::string folder_path = FolderOf(file);
  if (BelowWriteRoot(file) && folder_path != WriteRoot()) return TABLE_AccessDenied;
  const int dir = OpenFolderNoLinks(folder_path);
  if (dir < 0) return errno == ELOOP || errno == EACCES ? TABLE_AccessDenied : TABLE_PathNotFound;
  const size_t slash = file.rfind('/');
  const std::string leaf = slash == std::string::npos ? file : file.substr(slash + 1);
  struct stat sb {};
  const int looked = StatAtNoLinks(dir, leaf, sb);
  exists = looked == 0;
  int code = TABLE_NoError;
  if (looked != 0 && looked != ENOENT)
    code = looked == EACCES ? TABLE_AccessDenied : TABLE_FileSystemError;
  if (exists && code == TABLE_NoError) {
    const int fd = OpenAtNoLinks(dir, file, O_RDONLY);  // a link, a FIFO, a second name: refused
    if (fd >= 0)
      ::close(fd);
    else if (errno != ENOENT)
      code = TABLE_AccessDenied;
    else
      exists = false;  // gone meanwhile
  }
  if (code == TABLE_NoError && !SideFilesSound(dir, file, leaf)) code = TABLE_AccessDenied;
  ::close(dir);
  return code;
}

// Denies what would make SQLite open another file by its name: ATTACH, and VACUUM INTO, which
// attaches its target.
int DenyOtherFiles(void*, int action, const char*, const char*, const char*, const char*) {
  return action == SQLITE_ATTACH ? SQLITE_DENY : SQLITE_OK;
}

// Every connection of the layer, to a file WalkToTable reached: SQLite opens it by name
// (refusing a link at any name of the path), and no statement on it reaches another file.
int OpenConnection(const std::string& file, int flags, sqlite3** db) {
  const int rc = sqlite3_open_v2(file.c_str(), db,
                                 flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_limit(*db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_set_authorizer(*db, DenyOtherFiles, nullptr);
  }
  return rc;
}
}  // namespace

std::string TableErrorText(int code) {
  for (const auto& e : kErrorTexts)
    if (e.code == code) return e.text;
  return "Unknown Error " + std::to_string(code);
}

Table::SqlNames Table::NamesOf(const std::string& name) {
  SqlNames n;
  const size_t bang = name.find("\\!");
  if (bang == std::string::npos) {
    n.file = name;
    n.records_name = n.records = "records";
    n.tablefile_name = n.tablefile = "tablefile";
    n.index_prefix = "__index";
    return n;
  }
  const std::string table = Lower(name.substr(bang + 2));
  n.file = name.substr(0, bang);
  n.shared = true;
  n.records_name = "records!" + table;
  n.tablefile_name = "tablefile!" + table;
  n.records = table_detail::QuoteName(n.records_name);
  n.tablefile = table_detail::QuoteName(n.tablefile_name);
  n.index_prefix = "__index!" + table + "!";
  return n;
}

std::string Table::SqlNames::Index(int key) const {
  return table_detail::QuoteName(index_prefix + std::to_string(key));
}

Table::Table(TableDef def, void* buffer) : def_(std::move(def)), buffer_(buffer) {
  if (!buffer_) {
    own_buffer_.assign(def_.layout->Size(), 0);
    buffer_ = own_buffer_.data();
    def_.layout->Clear(buffer_);
  }
}

Table::~Table() {
  Close();
}

int Table::Fail(int code) {
  error_ = code;
  if (code != TABLE_NoError && db_ && in_transaction_)
    in_transaction_ = !sqlite3_get_autocommit(db_);
  return code;
}

int Table::FailSql(int rc) {
  driver_error_ = db_ ? std::string(sqlite3_errmsg(db_)) : sqlite3_errstr(rc);
  driver_error_ += " (" + std::to_string(rc) + ")";
  return Fail(CodeOfSql(rc, db_ ? sqlite3_system_errno(db_) : 0));
}

sqlite3_stmt* Table::Prepare(const std::string& sql) {
  auto it = statements_.find(sql);
  if (it != statements_.end()) {
    sqlite3_reset(it->second);
    sqlite3_clear_bindings(it->second);
    return it->second;
  }
  sqlite3_stmt* st = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) {
    FailSql(rc);
    return nullptr;
  }
  statements_[sql] = st;
  return st;
}

int Table::Exec(const std::string& sql) {
  sqlite3_stmt* st = Prepare(sql);
  if (!st) return error_;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
  }
  sqlite3_reset(st);
  return rc == SQLITE_DONE ? Done() : FailSql(rc);
}

int Table::CheckOpen() {
  return db_ ? Done() : Fail(TABLE_FileNotOpen);
}

int Table::CheckKey(int key, bool keyed_only) {
  if (!db_) return Fail(TABLE_FileNotOpen);
  if (key < (keyed_only ? 1 : 0) || key > KeyCount()) return Fail(TABLE_InvalidKey);
  if (key > 0 && keys_stale_) return Fail(TABLE_KeysMustBeRebuilt);
  return Done();
}

int Table::KeyNumber(std::string_view name) const {
  for (size_t i = 0; i < def_.keys.size(); ++i)
    if (EqualNoCase(Clip(def_.keys[i].name), Clip(name))) return int(i + 1);
  return 0;
}

std::string Table::FieldColumnList() const {
  std::string out;
  for (int i = 1; i <= Layout().Count(); ++i)
    out += (i > 1 ? ", " : "") + table_detail::QuoteName(Layout().Field(i).name);
  return out;
}

std::string Table::KeyColumnList() const {
  std::string out;
  for (int k = 1; k <= KeyCount(); ++k) out += (k > 1 ? ", " : "") + KeyColumn(k);
  return out;
}

std::string Table::KeyColumn(int key) {
  return "\"__key" + std::to_string(key) + "\"";
}

// Creates the tables of a new file. Runs in a write transaction so that threads opening a new
// file at the same moment make it once.
int Table::InitFile() {
  // Inside a caller's transaction (a conversion) the caller commits or rolls back.
  const bool own = !in_transaction_;
  if (own && Exec("BEGIN IMMEDIATE")) return error_;
  auto abandon = [this, own](int code) {
    const std::string text = driver_error_;
    if (own) Exec("ROLLBACK");
    driver_error_ = text;
    return Fail(code);
  };
  sqlite3_stmt* st = Prepare("SELECT count(*) FROM sqlite_master WHERE name = ?");
  if (!st) return abandon(error_);
  sqlite3_bind_text(st, 1, sql_.tablefile_name.data(), int(sql_.tablefile_name.size()),
                    SQLITE_TRANSIENT);
  const int rc = sqlite3_step(st);
  const bool made = rc == SQLITE_ROW && sqlite3_column_int(st, 0) > 0;
  sqlite3_reset(st);
  if (rc != SQLITE_ROW) return abandon(FailSql(rc));
  if (made) return own ? Exec("COMMIT") : Done();
  std::string sql = "CREATE TABLE " + sql_.records + " (";
  const char* sep = "";
  for (int i = 1; i <= Layout().Count(); ++i) {
    const FieldDesc& f = Layout().Field(i);
    const bool text = f.type == FieldType::Text || f.type == FieldType::CText;
    const bool real = f.type == FieldType::Real || f.type == FieldType::SReal;
    sql += sep + table_detail::QuoteName(f.name) + (text ? " TEXT" : real ? " REAL" : " INTEGER");
    sep = ", ";
  }
  for (int k = 1; k <= KeyCount(); ++k) sql += sep + KeyColumn(k) + " BLOB", sep = ", ";
  sql += ")";
  if (Exec("CREATE TABLE " + sql_.tablefile + " (item TEXT PRIMARY KEY, value TEXT)") || Exec(sql))
    return abandon(error_);
  for (int k = 1; k <= KeyCount(); ++k)
    if (Exec(IndexSql(k))) return abandon(error_);
  if (Exec("INSERT INTO " + sql_.tablefile + " VALUES ('format', '1'), ('keys_built', '1')"))
    return abandon(error_);
  sqlite3_stmt* ins = Prepare("INSERT INTO " + sql_.tablefile + " VALUES ('declaration', ?)");
  if (!ins) return abandon(error_);
  const std::string decl = DeclarationText(def_);
  sqlite3_bind_text(ins, 1, decl.data(), int(decl.size()), SQLITE_TRANSIENT);
  const int done = sqlite3_step(ins);
  sqlite3_reset(ins);
  if (done != SQLITE_DONE) return abandon(FailSql(done));
  return own ? Exec("COMMIT") : Done();
}

std::string Table::IndexSql(int key) const {
  const KeyDef& k = def_.keys[size_t(key - 1)];
  return std::string("CREATE ") + ((k.attr & KEY_Dup) ? "" : "UNIQUE ") + "INDEX " +
         sql_.Index(key) + " ON " + sql_.records + " (" + KeyColumn(key) + ")";
}

// Reads what the file says of itself: made with our declaration? keys built?
int Table::VerifyFile() {
  sqlite3_stmt* st = Prepare("SELECT item, value FROM " + sql_.tablefile);
  if (!st) return error_;
  std::string decl, keys_built;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    const std::string item(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                           size_t(sqlite3_column_bytes(st, 0)));
    const char* v = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    const std::string value(v ? v : "", size_t(sqlite3_column_bytes(st, 1)));
    if (item == "declaration") decl = value;
    if (item == "keys_built") keys_built = value;
  }
  sqlite3_reset(st);
  if (rc != SQLITE_DONE) return FailSql(rc);
  StoredTableDef stored;
  if (!table_detail::ParseDeclaration(decl, stored)) return Fail(TABLE_InvalidDataFile);
  if (Signature(stored.Def()) != Signature(def_)) return Fail(TABLE_InvalidRecordDeclaration);
  keys_stale_ = keys_built != "1";
  return keys_stale_ ? Fail(TABLE_KeysMustBeRebuilt) : Done();
}

bool Table::DeclarationIsValid() const {
  const RecordLayout& l = Layout();
  for (const auto& k : def_.keys) {
    if (k.fields.empty()) return false;
    for (int n : k.fields)
      if (n == 0 || n < -l.Count() || n > l.Count()) return false;
  }
  return l.Count() > 0;
}

int Table::Open(const TableOptions& options) {
  driver_error_.clear();
  if (db_) return Fail(TABLE_FileAlreadyOpen);
  if (!DeclarationIsValid()) return Fail(TABLE_InvalidKey);
  if (name_.empty()) return Fail(TABLE_FileNotFound);
  sql_ = NamesOf(name_);
  if (sql_.file.empty()) return Fail(TABLE_FileNotFound);
  // Reached through WalkToTable; SQLite then opens it, and later its journal files, by name:
  // with SQLITE_OPEN_NOFOLLOW it refuses a link at any name of the path itself.
  bool exists = false;
  if (const int code = WalkToTable(sql_.file, exists)) return Fail(code);
  if (!exists && (!options.create || options.read_only)) return Fail(TABLE_FileNotFound);
  const int flags =
      options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  int rc = OpenConnection(sql_.file, flags, &db_);
  if (rc != SQLITE_OK) {
    FailSql(rc);
    Close();
    return error_;
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  int e = 0;
  {
    // Preparing reads the schema: a file that is not a database fails here. A file is ours when
    // it holds a declaration of any table; a table of a shared file may be missing from it.
    sqlite3_stmt* st = Prepare(
        "SELECT (SELECT count(*) FROM sqlite_master), "
        "(SELECT count(*) FROM sqlite_master WHERE name = ?), "
        "(SELECT count(*) FROM sqlite_master WHERE name = 'tablefile' "
        "OR substr(name, 1, 10) = 'tablefile!')");
    e = st ? 0 : error_;
    if (st) {
      sqlite3_bind_text(st, 1, sql_.tablefile_name.data(), int(sql_.tablefile_name.size()),
                        SQLITE_TRANSIENT);
      rc = sqlite3_step(st);
      const int all = sqlite3_column_int(st, 0), ours = sqlite3_column_int(st, 1);
      const int any_ours = sqlite3_column_int(st, 2);
      sqlite3_reset(st);
      const bool may_make = options.create && !options.read_only;
      if (rc != SQLITE_ROW)
        e = FailSql(rc);
      else if (ours == 0 && all > 0 && any_ours == 0)
        e = Fail(TABLE_InvalidDataFile);  // someone else's database
      else if (ours == 0 && sql_.shared && all > 0 && !may_make)
        e = Fail(TABLE_FileNotFound);  // the file holds other tables, not this one
      else if (ours == 0 && !may_make)
        e = Fail(TABLE_InvalidDataFile);  // an empty file
      else if (ours == 0)
        e = InitFile();
    }
  }
  if (!e && !options.read_only) {
    e = Exec("PRAGMA journal_mode = WAL");
    // Deleted records are zeroed where that costs no extra page write: some builds of the
    // library zero every freed page, which made deleting a mailbox's rows half again as slow.
    if (!e) e = Exec("PRAGMA secure_delete = FAST");
    if (!e) e = SetDurable(options.durable);
  }
  if (!e) e = VerifyFile();
  if (e && e != TABLE_KeysMustBeRebuilt) {
    const int keep = error_;
    const std::string text = driver_error_;
    Close();
    error_ = keep;
    driver_error_ = text;
    return keep;
  }
  current_ = 0;
  cursor_ = Cursor{};
  return e;
}

void Table::Close() {
  if (!db_) return;
  if (in_transaction_ && !sqlite3_get_autocommit(db_)) Exec("ROLLBACK");
  in_transaction_ = false;
  for (auto& [sql, st] : statements_) sqlite3_finalize(st);
  statements_.clear();
  if (!borrowed_) sqlite3_close_v2(db_);
  borrowed_ = false;
  db_ = nullptr;
  keys_stale_ = false;
  current_ = 0;
  cursor_ = Cursor{};
}

int Table::OpenBeside(Table& host) {
  driver_error_.clear();
  if (db_) return Fail(TABLE_FileAlreadyOpen);
  if (!DeclarationIsValid()) return Fail(TABLE_InvalidKey);
  if (!host.db_) return Fail(TABLE_FileNotOpen);
  sql_ = NamesOf(name_);
  if (sql_.file != host.sql_.file) return Fail(TABLE_FileNotFound);
  db_ = host.db_;
  borrowed_ = true;
  const int e = VerifyFile();
  if (e && e != TABLE_KeysMustBeRebuilt) {
    Close();
    return Fail(e);
  }
  current_ = 0;
  cursor_ = Cursor{};
  return e;
}

int Table::Convert(const TableDef& to, void* to_buffer, const std::function<bool()>& convert) {
  convert_failed_in_ = ConvertStep::SetAside;  // until it gets further
  if (CheckOpen()) return error_;
  if (borrowed_ || in_transaction_) return Fail(TABLE_TransactionActive);
  sqlite3_busy_timeout(db_, kConvertLockMs);
  if (Exec("PRAGMA secure_delete = ON") || Begin()) return error_;
  const TableDef from = def_;
  void* const from_buffer = buffer_;
  const std::string old_rows = table_detail::QuoteName(sql_.records_name + "~old");
  const std::string read_sql =
      "SELECT rowid, " + FieldColumnList() + " FROM " + old_rows + " ORDER BY rowid";
  sqlite3_stmt* read = nullptr;
  auto forget_statements = [this] {
    for (auto& [sql, st] : statements_) sqlite3_finalize(st);
    statements_.clear();
  };
  ConvertStep step = ConvertStep::SetAside;
  auto finish = [&](int code) {
    convert_failed_in_ = code == TABLE_NoError ? ConvertStep::None : step;
    sqlite3_finalize(read);
    forget_statements();
    def_ = from;
    buffer_ = from_buffer;
    if (code == TABLE_NoError) {
      // The freed pages were overwritten in the journal; a checkpoint puts them in the file.
      sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
      Close();
      return Done();
    }
    const std::string text = driver_error_;
    Rollback();
    Close();
    driver_error_ = text;
    return Fail(code);
  };
  // The old records step aside under another name, without their indexes (the new keys take
  // the names) and without the old declaration.
  forget_statements();
  if (Exec("ALTER TABLE " + sql_.records + " RENAME TO " + old_rows)) return finish(error_);
  for (int k = 1; k <= KeyCount(); ++k)
    if (Exec("DROP INDEX IF EXISTS " + sql_.Index(k))) return finish(error_);
  if (Exec("DROP TABLE " + sql_.tablefile)) return finish(error_);
  def_ = to;
  buffer_ = to_buffer;
  step = ConvertStep::MakeNew;
  if (InitFile()) return finish(error_);
  step = ConvertStep::CopyRecords;
  int rc = sqlite3_prepare_v2(db_, read_sql.c_str(), int(read_sql.size()), &read, nullptr);
  if (rc != SQLITE_OK) return finish(FailSql(rc));
  const RecordLayout& old_layout = *from.layout;
  while ((rc = sqlite3_step(read)) == SQLITE_ROW) {
    ReadFieldsInto(read, old_layout, from_buffer);
    to.layout->Clear(to_buffer);
    if (!convert()) return finish(TABLE_InvalidRecordDeclaration);
    if (Insert(true)) return finish(error_);
  }
  if (rc != SQLITE_DONE) return finish(FailSql(rc));
  sqlite3_finalize(read);
  read = nullptr;
  if (Exec("DROP TABLE " + old_rows) || Commit()) return finish(error_);
  return finish(TABLE_NoError);
}

int Table::Create() {
  if (db_) return Fail(TABLE_FileAlreadyOpen);
  const int removed = Remove(name_);
  if (removed != TABLE_NoError && removed != TABLE_FileNotFound) return Fail(removed);
  TableOptions o;
  o.create = true;
  const int e = Open(o);
  Close();
  return Fail(e);
}

int Table::Remove(const std::string& path) {
  const SqlNames n = NamesOf(path);
  if (n.shared) {
    // Only this table's own SQL tables go (their indexes with them).
    bool exists = false;
    if (const int code = WalkToTable(n.file, exists)) return code;
    if (!exists) return TABLE_FileNotFound;
    sqlite3* db = nullptr;
    int rc = OpenConnection(n.file, SQLITE_OPEN_READWRITE, &db);
    if (rc == SQLITE_OK) {
      sqlite3_busy_timeout(db, kBusyTimeoutMs);
      const std::string sql = "BEGIN IMMEDIATE; DROP TABLE IF EXISTS " + n.records +
                              "; DROP TABLE IF EXISTS " + n.tablefile + "; COMMIT";
      rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    const int code =
        rc == SQLITE_OK ? TABLE_NoError : CodeOfSql(rc, db ? sqlite3_system_errno(db) : 0);
    sqlite3_close_v2(db);
    return code;
  }
  int code = TABLE_NoError;
  if (const int e = UnlinkNoLinks(path); e != 0)
    code = e == ENOENT   ? TABLE_FileNotFound
           : e == EACCES ? TABLE_AccessDenied
                         : TABLE_FileSystemError;
  UnlinkNoLinks(path + "-wal");
  UnlinkNoLinks(path + "-shm");
  if (code == TABLE_NoError) SyncFolder(FolderOf(path));
  return code;
}

int Table::ReadStoredDef(const std::string& path, StoredTableDef& out) {
  const SqlNames n = NamesOf(path);
  sqlite3* db = nullptr;
  bool exists = false;
  if (const int code = WalkToTable(n.file, exists)) return code;
  if (!exists) return TABLE_FileNotFound;
  int rc = OpenConnection(n.file, SQLITE_OPEN_READONLY, &db);
  int code = TABLE_InvalidDataFile;
  sqlite3_stmt* st = nullptr;
  const std::string sql = "SELECT value FROM " + n.tablefile + " WHERE item = 'declaration'";
  if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  if (rc == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    const char* v = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    if (v && table_detail::ParseDeclaration({v, size_t(sqlite3_column_bytes(st, 0))}, out))
      code = TABLE_NoError;
  } else if (rc != SQLITE_OK && (rc & 0xFF) != SQLITE_ERROR && (rc & 0xFF) != SQLITE_NOTADB) {
    code = CodeOfSql(rc, db ? sqlite3_system_errno(db) : 0);
  }
  sqlite3_finalize(st);
  sqlite3_close_v2(db);
  return code;
}

int Table::SetDurable(bool durable) {
  if (CheckOpen()) return error_;
  return Exec(durable ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL");
}

int Table::CheckWrite() {
  if (CheckOpen()) return error_;
#if MS_LOCKCHECK
  if (!in_transaction_) NoIoUnderProcessLock("a table file's write");
#endif
  return TABLE_NoError;
}

int Table::Begin() {
  if (CheckOpen()) return error_;
#if MS_LOCKCHECK
  NoIoUnderProcessLock("a table file's transaction");
#endif
  if (in_transaction_) return Fail(TABLE_TransactionActive);
  if (Exec("BEGIN IMMEDIATE")) return error_;
  in_transaction_ = true;
  return Done();
}

int Table::Commit() {
  if (CheckOpen()) return error_;
  if (!in_transaction_) return Fail(TABLE_NoTransaction);
  const int e = Exec("COMMIT");
  in_transaction_ = !sqlite3_get_autocommit(db_);
  return e;
}

int Table::Rollback() {
  if (CheckOpen()) return error_;
  if (!in_transaction_) return Fail(TABLE_NoTransaction);
  const int e = sqlite3_get_autocommit(db_) ? Done() : Exec("ROLLBACK");
  in_transaction_ = false;
  return e;
}

}  // namespace rt
