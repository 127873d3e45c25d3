// Records described by field lists, and queues: in-memory tables of records with a current
// record buffer, as the stores and tables of the program reach them.
//
// A record is a plain struct of fixed-size fields (integers, reals, Text<N>, CText<N>) with a
// layout: for each field its name, type, size and position. Field numbers are 1-based, in
// declaration order. The XML stores and the table files reach a record only through its layout:
// the name of field n and its value as text.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "rt/fixed.h"

namespace rt {

enum class FieldType : uint8_t {
  Byte,
  Short,
  UShort,
  Long,
  ULong,
  Int64,
  Real,
  SReal,
  Text,
  CText
};

struct FieldDesc {
  const char* name;  // the declared label; element names are its lower-cased form
  FieldType type;
  uint32_t size;    // bytes
  uint32_t offset;  // position in the record
};

template <class T>
struct FieldTypeOf;
template <>
struct FieldTypeOf<uint8_t> {
  static constexpr FieldType value = FieldType::Byte;
};
template <>
struct FieldTypeOf<int16_t> {
  static constexpr FieldType value = FieldType::Short;
};
template <>
struct FieldTypeOf<uint16_t> {
  static constexpr FieldType value = FieldType::UShort;
};
template <>
struct FieldTypeOf<int32_t> {
  static constexpr FieldType value = FieldType::Long;
};
template <>
struct FieldTypeOf<uint32_t> {
  static constexpr FieldType value = FieldType::ULong;
};
template <>
struct FieldTypeOf<int64_t> {
  static constexpr FieldType value = FieldType::Int64;
};
template <>
struct FieldTypeOf<double> {
  static constexpr FieldType value = FieldType::Real;
};
template <>
struct FieldTypeOf<float> {
  static constexpr FieldType value = FieldType::SReal;
};
template <size_t N>
struct FieldTypeOf<Text<N>> {
  static constexpr FieldType value = FieldType::Text;
};
template <size_t N>
struct FieldTypeOf<CText<N>> {
  static constexpr FieldType value = FieldType::CText;
};

template <class M>
constexpr FieldDesc MakeField(const char* name, size_t offset) {
  return FieldDesc{name, FieldTypeOf<M>::value, uint32_t(sizeof(M)), uint32_t(offset)};
}

// Describes one field of struct T: RT_FIELD(MailBox, NAME).
#define RT_FIELD(T, f) ::rt::MakeField<decltype(T::f)>(#f, offsetof(T, f))

class RecordLayout {
 public:
  RecordLayout(std::string name, size_t size, std::initializer_list<FieldDesc> fields)
      : name_(std::move(name)), size_(size), fields_(fields) {}
  RecordLayout(std::string name, size_t size, std::vector<FieldDesc> fields)
      : name_(std::move(name)), size_(size), fields_(std::move(fields)) {}

  const std::string& Name() const { return name_; }
  size_t Size() const { return size_; }
  int Count() const { return int(fields_.size()); }
  // Field n (1-based).
  const FieldDesc& Field(int n) const { return fields_[size_t(n - 1)]; }
  // The declared name of field n; empty past the last field.
  std::string_view FieldName(int n) const;
  // The number of the field with this name (case ignored, trailing blanks ignored), 0 if none.
  int Find(std::string_view name) const;

  // The value of field n of `rec` as text: decimal for numbers, the bytes of a Text (with its
  // trailing blanks) or of a CText up to its zero.
  std::string Get(const void* rec, int n) const;
  // Assigns text to field n: numbers from decimal text (anything else gives 0), texts cut or
  // blank-padded to their size.
  void Set(void* rec, int n, std::string_view text) const;
  // Compares field n of two records (texts without regard to trailing blanks).
  int CompareField(const void* a, const void* b, int n) const;
  // Sets every field to its empty value: texts blank, numbers 0.
  void Clear(void* rec) const;

 private:
  std::string name_;
  size_t size_;
  std::vector<FieldDesc> fields_;
};

// Binds one record of type T to its layout: the form a record takes for the XML stores.
struct GroupRef {
  const RecordLayout* layout = nullptr;
  void* data = nullptr;
  template <class T>
  static GroupRef Of(T& rec) {
    return GroupRef{&T::Layout(), &rec};
  }
  std::string Get(int n) const { return layout->Get(data, n); }
  void Set(int n, std::string_view v) const { layout->Set(data, n, v); }
};

// A sort or search key: field numbers, negative for descending order.
using KeySpec = std::vector<int>;
// Builds a key from field names; a leading '-' sorts that field in descending order.
KeySpec MakeKey(const RecordLayout& layout, std::initializer_list<std::string_view> names);

// The type-erased face of a queue, used by the XML stores and the windows.
class QueueBase {
 public:
  virtual ~QueueBase() = default;
  virtual const RecordLayout& Layout() const = 0;
  // The record buffer that Get fills and Add/Put take from.
  virtual void* Buffer() = 0;
  virtual const void* Buffer() const = 0;
  virtual size_t Records() const = 0;
  // Fills the buffer with row `pos` (1-based) and makes it current; false when out of range.
  virtual bool Get(size_t pos) = 0;
  // Appends the buffer as a new row (it becomes current).
  virtual void Add() = 0;
  // Inserts the buffer at `pos` (1-based; past the end appends).
  virtual void AddAt(size_t pos) = 0;
  // Writes the buffer over the current row; false when there is none.
  virtual bool Put() = 0;
  // Removes the current row; false when there is none. The next row takes its position.
  virtual bool Delete() = 0;
  virtual void Free() = 0;
  // Position of the current row (0 when none).
  virtual size_t Pointer() const = 0;
  // Sorts the rows by `key` (stable: rows with equal keys keep their order).
  virtual void Sort(const KeySpec& key) = 0;
  // The first row whose `key` fields equal the buffer's, filling the buffer; 0 when none.
  virtual size_t GetByKey(const KeySpec& key) = 0;
  // Row access without touching the buffer.
  virtual const void* Row(size_t pos) const = 0;
  virtual void* Row(size_t pos) = 0;

  int FieldCount() const { return Layout().Count(); }
  std::string_view FieldName(int n) const { return Layout().FieldName(n); }
  std::string BufferField(int n) const { return Layout().Get(Buffer(), n); }
  void SetBufferField(int n, std::string_view v) { Layout().Set(Buffer(), n, v); }
  void ClearBuffer() { Layout().Clear(Buffer()); }
};

// A queue of T records: `rec` is the buffer, the rows are kept in order.
template <class T>
class Queue : public QueueBase {
 public:
  T rec{};

  const RecordLayout& Layout() const override { return T::Layout(); }
  void* Buffer() override { return &rec; }
  const void* Buffer() const override { return &rec; }
  size_t Records() const override { return rows_.size(); }
  bool Get(size_t pos) override {
    if (pos < 1 || pos > rows_.size()) return false;
    rec = rows_[pos - 1];
    pointer_ = pos;
    return true;
  }
  void Add() override {
    rows_.push_back(rec);
    pointer_ = rows_.size();
  }
  void AddAt(size_t pos) override {
    if (pos < 1) pos = 1;
    if (pos > rows_.size()) return Add();
    rows_.insert(rows_.begin() + std::ptrdiff_t(pos - 1), rec);
    pointer_ = pos;
  }
  bool Put() override {
    if (pointer_ < 1 || pointer_ > rows_.size()) return false;
    rows_[pointer_ - 1] = rec;
    return true;
  }
  bool Delete() override {
    if (pointer_ < 1 || pointer_ > rows_.size()) return false;
    rows_.erase(rows_.begin() + std::ptrdiff_t(pointer_ - 1));
    if (pointer_ > rows_.size()) pointer_ = rows_.size();
    return true;
  }
  void Free() override {
    rows_.clear();
    pointer_ = 0;
  }
  size_t Pointer() const override { return pointer_; }
  void Sort(const KeySpec& key) override {
    const RecordLayout& l = Layout();
    std::stable_sort(rows_.begin(), rows_.end(),
                     [&](const T& a, const T& b) { return CompareByKey(l, &a, &b, key) < 0; });
    pointer_ = 0;
  }
  size_t GetByKey(const KeySpec& key) override {
    const RecordLayout& l = Layout();
    for (size_t i = 0; i < rows_.size(); ++i) {
      if (CompareByKey(l, &rows_[i], &rec, key) == 0) {
        rec = rows_[i];
        pointer_ = i + 1;
        return pointer_;
      }
    }
    return 0;
  }
  const void* Row(size_t pos) const override { return &rows_[pos - 1]; }
  void* Row(size_t pos) override { return &rows_[pos - 1]; }

  // Typed conveniences.
  void Sort(std::function<bool(const T&, const T&)> less) {
    std::stable_sort(rows_.begin(), rows_.end(), less);
    pointer_ = 0;
  }
  // The first row (from `from`, 1-based) matching `pred`, made current; 0 when none.
  size_t Find(std::function<bool(const T&)> pred, size_t from = 1) {
    for (size_t i = from ? from - 1 : 0; i < rows_.size(); ++i) {
      if (pred(rows_[i])) {
        rec = rows_[i];
        pointer_ = i + 1;
        return pointer_;
      }
    }
    return 0;
  }
  const T& At(size_t pos) const { return rows_[pos - 1]; }
  T& At(size_t pos) { return rows_[pos - 1]; }
  const std::deque<T>& Rows() const { return rows_; }
  std::deque<T>& Rows() { return rows_; }

  static int CompareByKey(const RecordLayout& l, const void* a, const void* b, const KeySpec& key) {
    for (int f : key) {
      const int c = l.CompareField(a, b, f < 0 ? -f : f);
      if (c != 0) return f < 0 ? -c : c;
    }
    return 0;
  }

 private:
  // A deque: logs add their newest row at the front, and a vector would move every row for it.
  std::deque<T> rows_;
  size_t pointer_ = 0;
};

}  // namespace rt
