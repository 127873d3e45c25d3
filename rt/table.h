// Keyed table files: the runtime's keyed files (".tps"), kept in SQLite.
//
// One SQLite database per table file, under the name the program uses ("<data>/Emails.tps"):
// one SQL table "records" with a column per field of the record's layout, one index per
// declared key and a small table "tablefile" that holds the layout and keys the file was made
// with. The journal is WAL; a durable table (synchronous=FULL) has every committed change on
// disk when the call returns, a normal one (synchronous=NORMAL) may lose the last commits to a
// power failure but never its consistency.
//
// A Table object belongs to one thread: it has its own connection, record buffer, current
// record and position. Every thread that uses a file opens its own object on the same name;
// writers of different threads take turns (a busy file is waited for up to 10 seconds).
//
// Keys order records by their fields (descending fields where declared, text without regard to
// trailing blanks and, for case-insensitive keys, to case), and records with equal keys in the
// order they were added. Key order is kept in a column per key holding an order-preserving
// encoding of the key's fields, so every step of a scan is one index seek.
//
// Several tables may share one file: the name "<file>\!<table>" addresses the table <table>
// (its name compared without regard to case) inside <file>; each keeps its records, keys and
// declaration apart from the others', and removing or re-creating one leaves the others alone.
// A name without "\!" is a file that holds one table.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rt/record.h"

struct sqlite3;
struct sqlite3_stmt;

namespace rt {

// The steps of Table::Convert, to tell where one failed.
enum class ConvertStep { None, SetAside, MakeNew, CopyRecords };

// Error codes, as the runtime numbers them (TableErrorText gives their texts).
enum : int {
  TABLE_NoError = 0,
  TABLE_FileNotFound = 2,
  TABLE_PathNotFound = 3,
  TABLE_AccessDenied = 5,
  TABLE_EntryNotFound = 30,
  TABLE_FileLocked = 32,
  TABLE_RecordNotAvailable = 33,  // no current record; the end of a scan
  TABLE_RecordNotFound = 35,      // no record with that key
  TABLE_InvalidDataFile = 36,     // not a table file
  TABLE_FileNotOpen = 37,
  TABLE_DuplicateKey = 40,
  TABLE_KeysMustBeRebuilt = 46,
  TABLE_InvalidRecordDeclaration = 47,  // the file was made with another layout or other keys
  TABLE_FileAlreadyOpen = 52,
  TABLE_TransactionActive = 56,
  TABLE_InvalidKey = 76,
  TABLE_FileSystemError = 90,
  TABLE_NoTransaction = 91,
};
std::string TableErrorText(int code);

// Key attributes.
enum : unsigned {
  KEY_Dup = 1,     // several records may have the same key; else an equal key gives error 40
  KEY_NoCase = 2,  // text fields compare without regard to case (ASCII)
  KEY_Opt = 4,     // records whose key fields are all blank or zero are left out of the key
};

struct KeyDef {
  std::string name;   // the key's label, e.g. "EMA:MailBoxName_Key"
  KeySpec fields;     // field numbers of the layout; negative for a descending field
  unsigned attr = 0;  // KEY_* bits
};

// A table's declaration: the layout of its record, its keys and its label.
struct TableDef {
  const RecordLayout* layout = nullptr;
  std::vector<KeyDef> keys;
  std::string label;
};

// The declaration a table file was made with, read from the file itself (for converting files
// of an older layout). Owns the layout and the field names it points to.
struct StoredTableDef {
  std::string label;
  std::vector<std::unique_ptr<std::string>> names;  // storage of the layout's field names
  std::unique_ptr<RecordLayout> layout;
  std::vector<KeyDef> keys;
  TableDef Def() const { return TableDef{layout.get(), keys, label}; }
};

struct TableOptions {
  bool create = true;    // create the file when it is missing (the runtime's CREATE attribute)
  bool durable = false;  // synchronous=FULL: committed changes are on disk when a call returns
  bool read_only = false;
};

class Table {
 public:
  // `buffer` is the record buffer (layout->Size() bytes); nullptr gives the table its own.
  explicit Table(TableDef def, void* buffer = nullptr);
  virtual ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // ---- the file
  // The file's name; takes effect at the next Open.
  void SetName(std::string path) { name_ = std::move(path); }
  const std::string& Name() const { return name_; }
  const std::string& Label() const { return def_.label; }
  // Opens the file (creating it when missing and allowed). Errors: 2 (missing), 36 (not a table
  // file), 46 (keys must be rebuilt: the file stays open), 47 (made with another layout or
  // other keys), 52 (already open), 5 and 90.
  int Open(const TableOptions& options = {});
  bool IsOpen() const { return db_ != nullptr; }
  // Rolls back an unfinished transaction and closes the connection.
  void Close();
  // Makes a new empty file under the name, replacing any file there (no one may have it
  // open). Leaves the table closed.
  int Create();
  // Removes a table file with its journal files.
  static int Remove(const std::string& path);
  // Reads the declaration a file was made with.
  static int ReadStoredDef(const std::string& path, StoredTableDef& out);
  // synchronous=FULL (true) or NORMAL (false) from now on.
  int SetDurable(bool durable);
  // Opens this table on `host`'s connection (the same file, another table of it, open): a
  // transaction begun on `host` holds the changes of both. Close this one before `host`.
  int OpenBeside(Table& host);
  // Converts the open table to the declaration `to`, in one transaction: the old records step
  // aside, the table is made anew with the new declaration, and each old record in turn is read
  // into this table's buffer (as it was when Convert was called), `convert` makes the new
  // record from it (in `to_buffer`, cleared first; false stops the conversion and leaves the
  // file as it was) and the record is added. One record at a time is held, whatever the size
  // of the table. The old records' bytes are overwritten on disk, not only freed. A file another
  // connection is writing is waited for up to 30 seconds. Leaves the table closed; open it anew
  // with `to`.
  int Convert(const TableDef& to, void* to_buffer, const std::function<bool()>& convert);
  // Where the last Convert stopped: setting the old records aside, making the table anew, or
  // copying the records and committing (None when it ended well).
  ConvertStep ConvertFailedIn() const { return convert_failed_in_; }

  // ---- the record buffer
  const RecordLayout& Layout() const { return *def_.layout; }
  void* Buffer() { return buffer_; }
  const void* Buffer() const { return buffer_; }
  void ClearBuffer() { def_.layout->Clear(buffer_); }
  int KeyCount() const { return int(def_.keys.size()); }
  // The number (from 1) of the key with this label (case ignored), 0 when none.
  int KeyNumber(std::string_view name) const;

  // ---- records. Each returns 0 or an error code, also kept in Error().
  // Adds the buffer as a new record; it becomes the current record (a scan stays where it
  // was). 40 when a key without KEY_Dup already holds its value.
  int Add();
  // Adds the buffer without maintaining the keys (bulk loads): key order is unavailable (46)
  // until BuildKeys.
  int Append();
  // Writes the buffer over the current record. 33 when there is none.
  int Put();
  // Writes one field of the buffer (its number in the layout) over the current record, the
  // record's other fields and its keys untouched: the field must be part of no key. 33 when
  // there is no current record.
  int PutField(int field);
  // Deletes the current record. A scan goes on with the record after it. 33 when none.
  int Delete();
  // Deletes the record at `position` (Position()) without reading it: 33 when there is none.
  // The buffer and the scan are left alone; a deleted current record is current no more.
  int DeleteAt(int64_t position);
  // Deletes the records at these positions, a few hundred to a statement: 33, and none of
  // this call's deletions kept outside a transaction, when one of them is not there.
  int DeleteAt(const std::vector<int64_t>& positions);
  // Deletes every record.
  int Empty();
  // Reads the first record (in key order) whose key fields equal the buffer's; it becomes the
  // current record and the scan position. 35 when there is none.
  int Get(int key);
  // The record's position in the file (stable while it exists; 0 when there is no current
  // record), and reading a record by it.
  int64_t Position() const { return current_; }
  int GetPosition(int64_t position);
  // Positions a scan at the start of `key` (0: the file's own order, in which records were
  // added): Next reads the first record, Previous the last.
  int Set(int key);
  // Positions a scan at the buffer's key value: Next reads the first record at or after it,
  // Previous the last record at or before it.
  int SetFrom(int key);
  // The next or previous record of the scan; 33 past the end. The scan follows the current
  // record: after Put it goes on from the record's new key value, after Delete from where the
  // deleted record was.
  int Next();
  int Previous();
  // Reads, with one query, the records Next would read one by one after SetFrom(key) (key
  // 1 or more): each in turn is the current record, in the buffer, and `each` returns false
  // to stop. Afterwards the scan position is the last record read. `each` must neither change
  // the file nor read it otherwise (the query stays open until the end).
  int ScanFrom(int key, const std::function<bool()>& each);
  // The same reading only `fields` (their numbers in the layout) into the buffer, whose other
  // fields keep what they held: a scan of many records that needs a few of their fields.
  int ScanFrom(int key, std::span<const int> fields, const std::function<bool()>& each);
  // Number of records. Negative (minus the error code) on failure.
  int64_t Records();

  // ---- transactions: changes between Begin and Commit are stored together or not at all
  int Begin();
  int Commit();
  int Rollback();
  bool InTransaction() const { return in_transaction_; }

  // Recomputes every key of every record and rebuilds the indexes (after Append, or when the
  // file reports error 46). 40 when a unique key finds two records with one value.
  int BuildKeys();

  // ---- errors
  int Error() const { return error_; }
  std::string ErrorText() const { return TableErrorText(error_); }
  // SQLite's own message for the last failure ("" when none).
  const std::string& DriverErrorText() const { return driver_error_; }

  // Tests: the open file's connection (nullptr when none).
  sqlite3* ConnectionForTest() const { return db_; }

 private:
  struct Cursor {
    int key = 0;
    enum Where { Start, At } where = Start;  // At: the record `blob`, `rowid` (or where it was)
    std::string blob;
    int64_t rowid = 0;
    bool inclusive = false;  // SetFrom: records equal to `blob` are still ahead
  };

  int Fail(int code);
  int FailSql(int rc);
  int Done() { return error_ = TABLE_NoError; }
  sqlite3_stmt* Prepare(const std::string& sql);
  int Exec(const std::string& sql);
  int CheckOpen();
  // CheckOpen for a write: outside a transaction the write is one of its own, which waits for
  // the file's other writers and syncs (the test build requires a stated exception for that
  // under the process lock, rt/lock_io.h).
  int CheckWrite();
  int CheckKey(int key, bool keyed_only);
  int InitFile();
  int VerifyFile();
  int Insert(bool with_keys);
  std::string SelectSql(int key) const;
  int ReadOne(sqlite3_stmt* st, int key);
  void ReadFields(sqlite3_stmt* st);
  // Fills `buffer` of `layout` from the fields of a row "rowid, fields...".
  static void ReadFieldsInto(sqlite3_stmt* st, const RecordLayout& layout, void* buffer);
  int ReadRow(sqlite3_stmt* st, int key);
  // Makes the row just read the current record and scan position; `key_column`: where the
  // statement has the key's value.
  void TakeRowPosition(sqlite3_stmt* st, int key, int key_column);
  int Step(bool forward);
  bool DeclarationIsValid() const;
  std::string IndexSql(int key) const;
  static std::string KeyColumn(int key);
  std::string KeyColumnList() const;
  std::string FieldColumnList() const;
  void BindFields(sqlite3_stmt* st, int first) const;
  void BindField(sqlite3_stmt* st, int col, int field) const;
  void BindKeys(sqlite3_stmt* st, int first) const;

  // Where a name's table lies: the file, and the SQL names of its records, its declaration and
  // its indexes inside that file (`records`, `tablefile`: quoted for statements).
  struct SqlNames {
    std::string file, records_name, tablefile_name, records, tablefile, index_prefix;
    bool shared = false;  // one of several tables of the file
    std::string Index(int key) const;
  };
  static SqlNames NamesOf(const std::string& name);

  TableDef def_;
  std::vector<char> own_buffer_;
  void* buffer_;
  std::string name_;
  SqlNames sql_;
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> statements_;
  bool in_transaction_ = false;
  ConvertStep convert_failed_in_ = ConvertStep::None;
  bool borrowed_ = false;  // the connection is another table's (OpenBeside)
  bool keys_stale_ = false;
  int64_t current_ = 0;
  Cursor cursor_;
  int error_ = 0;
  std::string driver_error_;
};

// A table whose buffer is a record of type T (with T::Layout()): `rec`.
template <class T>
class TableOf : public Table {
 public:
  T rec{};
  explicit TableOf(std::vector<KeyDef> keys, std::string label = T::Layout().Name())
      : Table(TableDef{&T::Layout(), std::move(keys), std::move(label)}, &rec) {}
};

}  // namespace rt
