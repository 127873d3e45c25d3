// The record operations of QuireXML: field access by name, adding with a row limit, ranges,
// duplicates and copies between a store and its working copy.
#include <algorithm>
#include <cstring>

#include "rt/fixed.h"
#include "xmlstore/quire_xml.h"

namespace xmlstore {
namespace {

// Copies fields 1..n of one record into another. Records of one layout are copied as bytes;
// records of different layouts field by field through their text.
void CopyFields(const rt::RecordLayout& from_layout, const void* from,
                const rt::RecordLayout& to_layout, void* to, int n) {
  if (&from_layout == &to_layout) {
    if (n >= from_layout.Count()) {
      std::memcpy(to, from, from_layout.Size());
      return;
    }
    for (int j = 1; j <= n; ++j) {
      const rt::FieldDesc& f = from_layout.Field(j);
      std::memcpy(static_cast<char*>(to) + f.offset, static_cast<const char*>(from) + f.offset,
                  f.size);
    }
    return;
  }
  n = std::min(n, to_layout.Count());
  for (int j = 1; j <= n; ++j) to_layout.Set(to, j, from_layout.Get(from, j));
}

}  // namespace

int32_t QuireXML::Records() {
  QuireLock lock(*this);
  if (_USEGROUP) return 1;
  return Q ? int32_t(Q->Records()) : 0;
}

std::string QuireXML::GetFieldValue(std::string_view name) {
  QuireLock lock(*this);
  const rt::RecordLayout* layout = BoundLayout();
  if (!layout) return {};
  const std::string wanted = rt::Lower(rt::Clip(name));
  for (int j = 1; j <= _INTERNALLOADFIELDS; ++j)
    if (rt::EqualBlank(_CFIELDNAME[size_t(j - 1)], wanted))
      return std::string(rt::Clip(layout->Get(BoundRecord(), j)));
  return {};
}

int QuireXML::SetFieldValue(std::string_view name, std::string_view value) {
  QuireLock lock(*this);
  const rt::RecordLayout* layout = BoundLayout();
  if (!layout) return -1;
  const std::string wanted = rt::Lower(rt::Clip(name));
  for (int j = 1; j <= _INTERNALLOADFIELDS; ++j) {
    if (rt::EqualBlank(_CFIELDNAME[size_t(j - 1)], wanted)) {
      layout->Set(BoundRecord(), j, value);
      return 0;
    }
  }
  return -1;
}

int QuireXML::_AddRecord(std::initializer_list<FieldValue> values) {
  QuireLock lock(*this);
  SetError(0);
  if (_USEGROUP) return SetError(kErrGroupMode);
  if (_CheckInit()) return ERROR;
  FastDelete();  // at the limit this makes room; its result does not stop the add
  SetError(0);
  Q->ClearBuffer();
  const int limit = std::min<int>(kMaxAddValues, _INTERNALADDFIELDS);
  int j = 0;
  for (const FieldValue& v : values) {
    if (j >= limit) break;
    Q->SetBufferField(++j, v.text);
  }
  if (INVERSEORDER)
    Q->AddAt(1);
  else
    Q->Add();
  DIRTYBIT = 1;  // a row not yet on disk
  return 0;
}

int QuireXML::KeepRange(int32_t first, int32_t last) {
  QuireLock lock(*this);
  SetError(0);
  if (_CheckInit()) return ERROR;
  if (!TEMPQ) return SetError(kErrNoSpareQueue);
  if (_USEGROUP) return SetError(kErrGroupMode);
  const int32_t n = int32_t(Q->Records());
  if (first <= 0) first = 1;
  if (last <= 0) last = n;
  if (last > n) return SetError(kErrRangeBeyond);
  const rt::RecordLayout& from = Q->Layout();
  const rt::RecordLayout& spare = TEMPQ->Layout();
  TEMPQ->Free();
  for (int32_t i = first; i <= last; ++i) {
    TEMPQ->ClearBuffer();
    CopyFields(from, Q->Row(size_t(i)), spare, TEMPQ->Buffer(), from.Count());
    TEMPQ->Add();
  }
  Q->Free();
  for (size_t i = 1; i <= TEMPQ->Records(); ++i) {
    Q->ClearBuffer();
    CopyFields(spare, TEMPQ->Row(i), from, Q->Buffer(), spare.Count());
    Q->Add();
  }
  TEMPQ->Free();
  return 0;
}

int QuireXML::FastDelete() {
  QuireLock lock(*this);
  SetError(0);
  if (_USEGROUP) return SetError(kErrGroupMode);
  if (_CheckInit()) return ERROR;
  const size_t n = Q->Records();
  if (MAXNUMBEROFRECORDS <= 0 || n < size_t(MAXNUMBEROFRECORDS)) return 0;
  if (TRUNCATEATATIME <= 0) return SetError(kErrNoTruncate);
  const size_t cut = std::min(n, size_t(TRUNCATEATATIME));
  if (cut == n) {
    Q->Free();
    return 0;
  }
  if (TEMPQ) {
    return INVERSEORDER ? KeepRange(1, int32_t(n - cut)) : KeepRange(int32_t(cut + 1), int32_t(n));
  }
  for (size_t k = 0; k < cut; ++k) {
    if (!Q->Get(INVERSEORDER ? Q->Records() : 1) || !Q->Delete()) return SetError(-1);
  }
  return 0;
}

int QuireXML::RemoveDuplicates(int32_t n) {
  QuireLock lock(*this);
  SetError(0);
  if (_CheckInit()) return ERROR;
  if (_USEGROUP) return 0;
  const rt::RecordLayout& layout = Q->Layout();
  n = std::min<int32_t>({n, kMaxAddValues, int32_t(layout.Count())});
  if (n <= 0) return 0;  // no fields to compare: nothing is a duplicate
  for (size_t i = Q->Records(); i-- > 1;) {
    bool same = true;
    for (int j = 1; j <= n && same; ++j)
      same = layout.CompareField(Q->Row(i), Q->Row(i + 1), j) == 0;
    if (!same) continue;
    if (!Q->Get(i) || !Q->Delete()) return SetError(-1);
    DIRTYBIT = 1;
  }
  return 0;
}

int QuireXML::CopyGroup(void* buffer, size_t size, int direction) {
  QuireLock lock(*this);
  SetError(0);
  if (_CheckInit()) return ERROR;
  if (!_USEGROUP) return NotBound(true);
  const rt::RecordLayout& layout = *G.layout;
  const int n = _INTERNALCOPYFIELDS;
  if (n >= layout.Count() && size >= layout.Size()) {
    std::memcpy(direction ? G.data : buffer, direction ? buffer : G.data, layout.Size());
    return 0;
  }
  for (int j = 1; j <= n; ++j) {
    const rt::FieldDesc& f = layout.Field(j);
    if (size_t(f.offset) + f.size > size) continue;
    char* to = static_cast<char*>(direction ? G.data : buffer) + f.offset;
    const char* from = static_cast<const char*>(direction ? buffer : G.data) + f.offset;
    std::memcpy(to, from, f.size);
  }
  return 0;
}

int QuireXML::CopyQueue(rt::QueueBase& other, int direction) {
  QuireLock lock(*this);
  SetError(0);
  if (_CheckInit()) return ERROR;
  if (_USEGROUP) return NotBound(false);
  if (&other == Q) return 0;
  rt::QueueBase& from = direction ? other : *Q;
  rt::QueueBase& to = direction ? *Q : other;
  to.Free();
  for (size_t i = 1; i <= from.Records(); ++i) {
    to.ClearBuffer();
    CopyFields(from.Layout(), from.Row(i), to.Layout(), to.Buffer(), _INTERNALCOPYFIELDS);
    to.Add();
  }
  return 0;
}

}  // namespace xmlstore
