// Table files: records, key reads and scans.
#include <sqlite3.h>

#include <algorithm>
#include <cassert>
#include <cstring>

#include "rt/table.h"
#include "rt/table_key.h"

namespace rt {

using table_detail::EncodeKey;
using table_detail::KeyLeavesOut;

namespace {

std::string_view ColumnText(sqlite3_stmt* st, int col) {
  const char* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  return p ? std::string_view(p, size_t(sqlite3_column_bytes(st, col))) : std::string_view{};
}

std::string_view ColumnBlob(sqlite3_stmt* st, int col) {
  const char* p = static_cast<const char*>(sqlite3_column_blob(st, col));
  return p ? std::string_view(p, size_t(sqlite3_column_bytes(st, col))) : std::string_view{};
}

}  // namespace

void Table::BindField(sqlite3_stmt* st, int col, int field) const {
  const FieldDesc& f = Layout().Field(field);
  const char* p = static_cast<const char*>(buffer_) + f.offset;
  if (table_detail::IsIntegerField(f.type)) {
    sqlite3_bind_int64(st, col, table_detail::LoadInteger(buffer_, f));
  } else if (table_detail::IsRealField(f.type)) {
    sqlite3_bind_double(st, col, table_detail::LoadReal(buffer_, f));
  } else if (f.type == FieldType::Text) {
    // Stored without trailing blanks; reading pads again, so they never count.
    const std::string_view v = Clip({p, f.size});
    sqlite3_bind_text(st, col, v.data(), int(v.size()), SQLITE_TRANSIENT);
  } else {
    sqlite3_bind_text(st, col, p, int(::strnlen(p, f.size)), SQLITE_TRANSIENT);
  }
}

void Table::BindFields(sqlite3_stmt* st, int first) const {
  for (int i = 1; i <= Layout().Count(); ++i) BindField(st, first + i - 1, i);
}

void Table::BindKeys(sqlite3_stmt* st, int first) const {
  for (int k = 1; k <= KeyCount(); ++k) {
    const KeyDef& key = def_.keys[size_t(k - 1)];
    if (KeyLeavesOut(Layout(), key, buffer_)) {
      sqlite3_bind_null(st, first + k - 1);
    } else {
      const std::string blob = EncodeKey(Layout(), key.fields, key.attr, buffer_);
      sqlite3_bind_blob(st, first + k - 1, blob.data(), int(blob.size()), SQLITE_TRANSIENT);
    }
  }
}

void Table::ReadFields(sqlite3_stmt* st) {
  ReadFieldsInto(st, Layout(), buffer_);
}

namespace {

// One field from column `col` of a row into its place in `buffer`.
void ReadField(sqlite3_stmt* st, int col, const FieldDesc& f, void* buffer) {
  char* p = static_cast<char*>(buffer) + f.offset;
  if (table_detail::IsIntegerField(f.type))
    table_detail::StoreInteger(buffer, f, sqlite3_column_int64(st, col));
  else if (table_detail::IsRealField(f.type))
    table_detail::StoreReal(buffer, f, sqlite3_column_double(st, col));
  else if (f.type == FieldType::Text)
    AssignPadded(p, f.size, ColumnText(st, col));
  else
    AssignTerminated(p, f.size, ColumnText(st, col));
}

}  // namespace

void Table::ReadFieldsInto(sqlite3_stmt* st, const RecordLayout& l, void* buffer) {
  for (int i = 1; i <= l.Count(); ++i) ReadField(st, i, l.Field(i), buffer);
}

// Fills the buffer from a row "rowid, fields..., [key column]" and makes it the current record
// and the scan position.
int Table::ReadRow(sqlite3_stmt* st, int key) {
  ReadFields(st);
  TakeRowPosition(st, key, Layout().Count() + 1);
  return Done();
}

void Table::TakeRowPosition(sqlite3_stmt* st, int key, int key_column) {
  current_ = sqlite3_column_int64(st, 0);
  cursor_.key = key;
  cursor_.where = Cursor::At;
  cursor_.inclusive = false;
  cursor_.rowid = current_;
  // Assigned in place: a scan reads many rows, and the blob's storage serves them all.
  if (key > 0)
    cursor_.blob.assign(ColumnBlob(st, key_column));
  else
    cursor_.blob.clear();
}

int Table::Insert(bool with_keys) {
  if (CheckWrite()) return error_;
  const int n = Layout().Count();
  std::string sql = "INSERT INTO " + sql_.records + " (" + FieldColumnList();
  if (KeyCount()) sql += ", " + KeyColumnList();
  sql += ") VALUES (";
  for (int i = 0; i < n + KeyCount(); ++i) sql += i ? ", ?" : "?";
  sql += ")";
  sqlite3_stmt* st = Prepare(sql);
  if (!st) return error_;
  BindFields(st, 1);
  if (with_keys) BindKeys(st, n + 1);  // unbound key columns stay NULL
  const int rc = sqlite3_step(st);
  sqlite3_reset(st);
  if (rc != SQLITE_DONE) return FailSql(rc);
  current_ = sqlite3_last_insert_rowid(db_);
  return Done();
}

int Table::Add() {
  return Insert(true);
}

int Table::Append() {
  if (CheckOpen()) return error_;
  if (!keys_stale_ && KeyCount() > 0) {
    if (Exec("UPDATE " + sql_.tablefile + " SET value = '0' WHERE item = 'keys_built'"))
      return error_;
    keys_stale_ = true;
  }
  return Insert(false);
}

int Table::Put() {
  if (CheckWrite()) return error_;
  if (current_ == 0) return Fail(TABLE_RecordNotAvailable);
  const RecordLayout& l = Layout();
  std::string sql = "UPDATE " + sql_.records + " SET ";
  for (int i = 1; i <= l.Count(); ++i)
    sql += std::string(i > 1 ? ", " : "") + table_detail::QuoteName(l.Field(i).name) + " = ?";
  for (int k = 1; k <= KeyCount(); ++k) sql += ", " + KeyColumn(k) + " = ?";
  sql += " WHERE rowid = ?";
  sqlite3_stmt* st = Prepare(sql);
  if (!st) return error_;
  BindFields(st, 1);
  BindKeys(st, l.Count() + 1);
  sqlite3_bind_int64(st, l.Count() + KeyCount() + 1, current_);
  const int rc = sqlite3_step(st);
  sqlite3_reset(st);
  if (rc != SQLITE_DONE) return FailSql(rc);
  if (sqlite3_changes(db_) == 0) return Fail(TABLE_RecordNotAvailable);
  if (cursor_.key > 0) {
    const KeyDef& key = def_.keys[size_t(cursor_.key - 1)];
    cursor_.blob = EncodeKey(l, key.fields, key.attr, buffer_);
  }
  cursor_.where = Cursor::At;
  cursor_.inclusive = false;
  cursor_.rowid = current_;
  return Done();
}

int Table::PutField(int field) {
  if (CheckWrite()) return error_;
  if (current_ == 0) return Fail(TABLE_RecordNotAvailable);
  const RecordLayout& l = Layout();
  assert(field >= 1 && field <= l.Count());
  for ([[maybe_unused]] const KeyDef& k : def_.keys)
    assert(std::none_of(k.fields.begin(), k.fields.end(),
                        [&](int f) { return f == field || f == -field; }) &&
           "PutField of a key's field");
  sqlite3_stmt* st = Prepare("UPDATE " + sql_.records + " SET " +
                             table_detail::QuoteName(l.Field(field).name) + " = ? WHERE rowid = ?");
  if (!st) return error_;
  BindField(st, 1, field);
  sqlite3_bind_int64(st, 2, current_);
  const int rc = sqlite3_step(st);
  sqlite3_reset(st);
  if (rc != SQLITE_DONE) return FailSql(rc);
  if (sqlite3_changes(db_) == 0) return Fail(TABLE_RecordNotAvailable);
  return Done();
}

int Table::Delete() {
  if (CheckOpen()) return error_;
  if (current_ == 0) return Fail(TABLE_RecordNotAvailable);
  return DeleteAt(current_);
}

int Table::DeleteAt(int64_t position) {
  if (CheckWrite()) return error_;
  sqlite3_stmt* st = Prepare("DELETE FROM " + sql_.records + " WHERE rowid = ?");
  if (!st) return error_;
  sqlite3_bind_int64(st, 1, position);
  const int rc = sqlite3_step(st);
  sqlite3_reset(st);
  if (rc != SQLITE_DONE) return FailSql(rc);
  const bool gone = sqlite3_changes(db_) > 0;
  if (position == current_) current_ = 0;  // the scan position stays where the record was
  return gone ? Done() : Fail(TABLE_RecordNotAvailable);
}

int Table::DeleteAt(const std::vector<int64_t>& positions) {
  if (CheckOpen()) return error_;
  if (positions.empty()) return Done();
  constexpr size_t kChunk = 250;  // well below SQLite's least limit on bound values
  const bool own = !in_transaction_;
  if (own && Begin()) return error_;
  int e = TABLE_NoError;
  for (size_t at = 0; at < positions.size() && !e; at += kChunk) {
    const size_t n = std::min(kChunk, positions.size() - at);
    std::string sql = "DELETE FROM " + sql_.records + " WHERE rowid IN (?";
    for (size_t i = 1; i < n; ++i) sql += ",?";
    sql += ")";
    sqlite3_stmt* st = Prepare(sql);  // two shapes at most: the full chunk and the last
    if (!st) {
      e = error_;
      break;
    }
    for (size_t i = 0; i < n; ++i) sqlite3_bind_int64(st, int(i + 1), positions[at + i]);
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE)
      e = FailSql(rc);
    else if (size_t(sqlite3_changes(db_)) != n)
      e = Fail(TABLE_RecordNotAvailable);
    for (size_t i = 0; i < n; ++i)
      if (positions[at + i] == current_) current_ = 0;
  }
  if (own) {
    if (e) {
      Rollback();
      return Fail(e);
    }
    return Commit();
  }
  return e ? Fail(e) : Done();
}

int Table::Empty() {
  if (Exec("DELETE FROM " + sql_.records)) return error_;
  current_ = 0;
  cursor_ = Cursor{};
  return Done();
}

int Table::Get(int key) {
  if (CheckKey(key, true)) return error_;
  const KeyDef& k = def_.keys[size_t(key - 1)];
  if (KeyLeavesOut(Layout(), k, buffer_)) return Fail(TABLE_RecordNotFound);
  sqlite3_stmt* st =
      Prepare(SelectSql(key) + " WHERE " + KeyColumn(key) + " = ? ORDER BY rowid LIMIT 1");
  if (!st) return error_;
  const std::string blob = EncodeKey(Layout(), k.fields, k.attr, buffer_);
  sqlite3_bind_blob(st, 1, blob.data(), int(blob.size()), SQLITE_TRANSIENT);
  return ReadOne(st, key);
}

// Reads the one row a prepared and bound query finds; 35 when it finds none.
int Table::ReadOne(sqlite3_stmt* st, int key) {
  const int rc = sqlite3_step(st);
  const int e = rc == SQLITE_ROW    ? ReadRow(st, key)
                : rc == SQLITE_DONE ? Fail(TABLE_RecordNotFound)
                                    : FailSql(rc);
  sqlite3_reset(st);
  return e;
}

// "SELECT rowid, <fields>[, <key column>] FROM records": the row ReadRow reads.
std::string Table::SelectSql(int key) const {
  std::string sql = "SELECT rowid, " + FieldColumnList();
  if (key > 0) sql += ", " + KeyColumn(key);
  return sql + " FROM " + sql_.records;
}

int Table::GetPosition(int64_t position) {
  if (CheckKey(cursor_.key, false)) return error_;
  sqlite3_stmt* st = Prepare(SelectSql(cursor_.key) + " WHERE rowid = ?");
  if (!st) return error_;
  sqlite3_bind_int64(st, 1, position);
  return ReadOne(st, cursor_.key);
}

int Table::Set(int key) {
  if (CheckKey(key, false)) return error_;
  cursor_ = Cursor{};
  cursor_.key = key;
  return Done();
}

int Table::SetFrom(int key) {
  if (CheckKey(key, false)) return error_;
  cursor_ = Cursor{};
  cursor_.key = key;
  if (key > 0) {
    const KeyDef& k = def_.keys[size_t(key - 1)];
    cursor_.where = Cursor::At;
    cursor_.inclusive = true;
    cursor_.blob = EncodeKey(Layout(), k.fields, k.attr, buffer_);
  }
  return Done();
}

int Table::Next() {
  return Step(true);
}
int Table::Previous() {
  return Step(false);
}

// One step of a scan. Each query is one index seek: records with the position's own key
// value come first (by rowid), then the records beyond that value. Comparing (key, rowid) as
// a pair in one query would make SQLite walk every record with an equal key.
int Table::Step(bool forward) {
  if (CheckKey(cursor_.key, false)) return error_;
  const int key = cursor_.key;
  const std::string cols = SelectSql(key);
  const std::string order_key =
      key > 0 ? forward ? " ORDER BY " + KeyColumn(key) + ", rowid LIMIT 1"
                        : " ORDER BY " + KeyColumn(key) + " DESC, rowid DESC LIMIT 1"
              : std::string();
  const char* order_rowid = forward ? " ORDER BY rowid LIMIT 1" : " ORDER BY rowid DESC LIMIT 1";
  const char* beyond = forward ? " > ?" : " < ?";

  struct Query {
    std::string sql;
    bool bind_blob, bind_rowid;
  };
  std::vector<Query> queries;
  if (key == 0) {
    if (cursor_.where == Cursor::Start)
      queries.push_back({cols + order_rowid, false, false});
    else
      queries.push_back({cols + " WHERE rowid" + beyond + order_rowid, false, true});
  } else if (cursor_.where == Cursor::Start) {
    queries.push_back(
        {cols + " WHERE " + KeyColumn(key) + " IS NOT NULL" + order_key, false, false});
  } else if (cursor_.inclusive) {
    queries.push_back(
        {cols + " WHERE " + KeyColumn(key) + (forward ? " >= ?" : " <= ?") + order_key, true,
         false});
  } else {
    queries.push_back(
        {cols + " WHERE " + KeyColumn(key) + " = ? AND rowid" + beyond + order_rowid, true, true});
    queries.push_back({cols + " WHERE " + KeyColumn(key) + beyond + order_key, true, false});
  }
  for (const Query& q : queries) {
    sqlite3_stmt* st = Prepare(q.sql);
    if (!st) return error_;
    int n = 1;
    if (q.bind_blob)
      sqlite3_bind_blob(st, n++, cursor_.blob.data(), int(cursor_.blob.size()), SQLITE_TRANSIENT);
    if (q.bind_rowid) sqlite3_bind_int64(st, n++, cursor_.rowid);
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
      ReadRow(st, key);
      sqlite3_reset(st);
      return Done();
    }
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) return FailSql(rc);
  }
  return Fail(TABLE_RecordNotAvailable);
}

int Table::ScanFrom(int key, const std::function<bool()>& each) {
  return ScanFrom(key, {}, each);
}

int Table::ScanFrom(int key, std::span<const int> fields, const std::function<bool()>& each) {
  if (CheckKey(key, true)) return error_;
  assert(std::all_of(fields.begin(), fields.end(),
                     [&](int f) { return f >= 1 && f <= Layout().Count(); }));
  if (SetFrom(key)) return error_;
  const std::string blob = cursor_.blob;
  std::string select = SelectSql(key);
  if (!fields.empty()) {
    select = "SELECT rowid";
    for (const int f : fields) select += ", " + table_detail::QuoteName(Layout().Field(f).name);
    select += ", " + KeyColumn(key) + " FROM " + sql_.records;
  }
  sqlite3_stmt* st =
      Prepare(select + " WHERE " + KeyColumn(key) + " >= ? ORDER BY " + KeyColumn(key) + ", rowid");
  if (!st) return error_;
  sqlite3_bind_blob(st, 1, blob.data(), int(blob.size()), SQLITE_TRANSIENT);
  for (;;) {
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      sqlite3_reset(st);
      return FailSql(rc);
    }
    if (fields.empty()) {
      ReadRow(st, key);
    } else {
      for (size_t i = 0; i < fields.size(); ++i)
        ReadField(st, int(i) + 1, Layout().Field(fields[i]), buffer_);
      TakeRowPosition(st, key, int(fields.size()) + 1);
      Done();
    }
    if (!each()) break;
  }
  sqlite3_reset(st);
  return Done();
}

int64_t Table::Records() {
  if (CheckOpen()) return -error_;
  sqlite3_stmt* st = Prepare("SELECT count(*) FROM " + sql_.records);
  if (!st) return -error_;
  const int rc = sqlite3_step(st);
  const int64_t n = sqlite3_column_int64(st, 0);
  sqlite3_reset(st);
  if (rc != SQLITE_ROW) return -FailSql(rc);
  Done();
  return n;
}

// Recomputes the key columns in batches (so that no read statement is open while rows are
// written), then makes the indexes again, all in one transaction. The record buffer, current
// record and scan are left as they were.
int Table::BuildKeys() {
  if (CheckOpen()) return error_;
  const bool own = !in_transaction_;
  if (own && Begin()) return error_;
  void* const user_buffer = buffer_;
  std::vector<char> scratch(Layout().Size());
  auto finish = [&](int code) {
    buffer_ = user_buffer;
    if (code && own) {
      const std::string text = driver_error_;
      Rollback();
      driver_error_ = text;
    }
    return Fail(code);
  };
  for (int k = 1; k <= KeyCount(); ++k)
    if (Exec("DROP INDEX IF EXISTS " + sql_.Index(k))) return finish(error_);
  std::string update = "UPDATE " + sql_.records + " SET ";
  for (int k = 1; k <= KeyCount(); ++k) update += (k > 1 ? ", " : "") + KeyColumn(k) + " = ?";
  update += " WHERE rowid = ?";
  constexpr int kBatch = 256;
  const std::string select = "SELECT rowid, " + FieldColumnList() + " FROM " + sql_.records +
                             " WHERE rowid > ? ORDER BY rowid LIMIT " + std::to_string(kBatch);
  int64_t last = 0;
  for (bool more = KeyCount() > 0; more;) {
    std::vector<std::pair<int64_t, std::vector<char>>> batch;
    sqlite3_stmt* st = Prepare(select);
    if (!st) return finish(error_);
    sqlite3_bind_int64(st, 1, last);
    int rc;
    int read = 0;  // counted apart from the batch: GCC 12 takes its size for a use after free
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      ReadFieldsInto(st, Layout(), scratch.data());
      batch.emplace_back(sqlite3_column_int64(st, 0), scratch);
      ++read;
    }
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) return finish(FailSql(rc));
    more = read == kBatch;
    for (auto& [rowid, rec] : batch) {
      sqlite3_stmt* up = Prepare(update);
      if (!up) return finish(error_);
      buffer_ = rec.data();
      BindKeys(up, 1);
      sqlite3_bind_int64(up, KeyCount() + 1, rowid);
      rc = sqlite3_step(up);
      sqlite3_reset(up);
      if (rc != SQLITE_DONE) return finish(FailSql(rc));
      last = rowid;
    }
    buffer_ = user_buffer;  // not left on a record of the batch that goes now
  }
  for (int k = 1; k <= KeyCount(); ++k)
    if (Exec(IndexSql(k))) return finish(error_);
  if (Exec("UPDATE " + sql_.tablefile + " SET value = '1' WHERE item = 'keys_built'"))
    return finish(error_);
  if (own && Commit()) return finish(error_);
  keys_stale_ = false;
  return finish(TABLE_NoError);
}

}  // namespace rt
