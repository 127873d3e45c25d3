// QuireXML: binding, field counts, Load and Save. The document text itself is written and read
// in quire_xml_format.cpp; the record operations are in quire_xml_records.cpp.
#include "xmlstore/quire_xml.h"

#include <functional>

#include "rt/fixed.h"
#include "xmlstore/file_io.h"
#include "xmlstore/io_gap.h"
#include "xmlstore/notice.h"
#include "xmlstore/xml_check.h"
#include "xmlstore/xml_codec.h"

namespace xmlstore {

QuireXML::QuireXML() : _CRECORDBOUNDARY("item"), _CFILEBOUNDARY("queue"), _CINDENT("  ") {}

QuireXML::~QuireXML() {
  if (DIRTYBIT) Save();
  DIRTYBIT = 0;  // the base class must not write its raw buffer over the store's file
}

const rt::RecordLayout* QuireXML::BoundLayout() const {
  if (_USEGROUP) return G.data ? G.layout : nullptr;
  return Q ? &Q->Layout() : nullptr;
}

void* QuireXML::BoundRecord() {
  return _USEGROUP ? G.data : (Q ? Q->Buffer() : nullptr);
}

void QuireXML::SetFileName(std::string_view name) {
  QuireLock lock(*this);
  if (rt::Clip(name) != _CFILENAME) {
    has_image_ = false;
    file_digest_ = 0;
  }
  BinaryFile::SetFileName(name);
}

void QuireXML::BindCommon(std::string_view file_name) {
  SetFileName(file_name);
  has_image_ = false;  // another record or file: nothing known about what is on disk
  file_digest_ = 0;
  _INTERNALFIELDCOUNT = 0;
  _INTERNALLOADFIELDS = _INTERNALSAVEFIELDS = _INTERNALCOPYFIELDS = _INTERNALADDFIELDS = 0;
  _AnalyseFields();
}

void QuireXML::Init(rt::GroupRef group, std::string_view file_name) {
  QuireLock lock(*this);
  G = group;
  _USEGROUP = 1;
  _CRECORDBOUNDARY = "data";
  _CFILEBOUNDARY = "group";
  BindCommon(file_name);
}

void QuireXML::Init(rt::QueueBase& queue, std::string_view file_name) {
  QuireLock lock(*this);
  Q = &queue;
  _USEGROUP = 0;
  _CRECORDBOUNDARY = "item";
  _CFILEBOUNDARY = "queue";
  BindCommon(file_name);
}

void QuireXML::Init(rt::QueueBase& queue, std::string_view file_name, rt::QueueBase& spare) {
  QuireLock lock(*this);
  Init(queue, file_name);
  TEMPQ = &spare;
}

int QuireXML::LoadGroup(rt::GroupRef group, std::string_view file_name) {
  QuireLock lock(*this);
  Init(group, file_name);
  return Load();
}

int QuireXML::LoadQueue(rt::QueueBase& queue, std::string_view file_name) {
  QuireLock lock(*this);
  Init(queue, file_name);
  return Load();
}

int QuireXML::SaveGroup(rt::GroupRef group, std::string_view file_name) {
  QuireLock lock(*this);
  Init(group, file_name);
  return Save();
}

int QuireXML::SaveQueue(rt::QueueBase& queue, std::string_view file_name) {
  QuireLock lock(*this);
  Init(queue, file_name);
  return Save();
}

void QuireXML::_AnalyseFields() {
  QuireLock lock(*this);
  const rt::RecordLayout* layout = BoundLayout();
  if (_INTERNALFIELDCOUNT == 0 && layout) {
    int n = 0;
    while (n < kMaxFields && !layout->FieldName(n + 1).empty()) ++n;
    _INTERNALFIELDCOUNT = n;
  }
  const int32_t count = _INTERNALFIELDCOUNT;
  auto effective = [count](int32_t only_first, int32_t not_last) {
    int32_t v = only_first > 0 ? only_first : (not_last > 0 ? count - not_last : count);
    return v < 0 ? 0 : (v > count ? count : v);
  };
  _INTERNALLOADFIELDS = effective(LOADFIELDS, DONTLOADLASTFIELDS);
  _INTERNALSAVEFIELDS = effective(SAVEFIELDS, DONTSAVELASTFIELDS);
  _INTERNALCOPYFIELDS = effective(COPYFIELDS, DONTCOPYLASTFIELDS);
  _INTERNALADDFIELDS = effective(ADDFIELDS, DONTADDLASTFIELDS);
}

int QuireXML::_CheckInit() {
  QuireLock lock(*this);
  return BoundLayout() ? 0 : NotBound(_USEGROUP != 0);
}

int QuireXML::NotBound(bool group) {
  const std::string text =
      std::string(group ? "self.G" : "self.Q") +
      " is NULL. Init must be called. (You either need to call Init or you are using an old "
      "version of Classwright and Need to open Global Extensions, and then re-compile your "
      "application).";
  SetError(kErrNotInit, text);
  StopMessage(text + " : " + _CFILENAME);
  return kErrNotInit;
}

void QuireXML::SetIndent(int32_t n) {
  QuireLock lock(*this);
  _CINDENT.assign(size_t(n < 0 ? 0 : (n > 23 ? 23 : n)), ' ');
}

void QuireXML::_ReplaceColons(std::string& text, int direction) {
  const char from = direction ? ':' : '.', to = direction ? '.' : ':';
  for (char& c : text)
    if (c == from) c = to;
}

BinaryFile::TempVerdict QuireXML::JudgeTemp(std::string_view bytes) const {
  const std::string open = "<" + _CFILEBOUNDARY + ">";
  const size_t at = bytes.find(open);
  if (at == std::string_view::npos) return TempVerdict::Ignore;
  // A document is complete once its closing tag is there; values never hold one (escaped).
  if (bytes.find("</" + _CFILEBOUNDARY + ">", at) != std::string_view::npos)
    return TempVerdict::Publish;
  return TempVerdict::LoadOnly;
}

namespace {

uint64_t Digest(std::string_view bytes) {
  return uint64_t(std::hash<std::string_view>{}(bytes));
}

}  // namespace

int QuireXML::ReadChecked(std::string& bytes) {
  if (CheckFileName()) return ERROR;
  if (ZIPUSEZIP && _ZipInit()) return ERROR;
  const FileSpec spec = Snapshot();
  std::string text, recovered;
  bool partial = false;
  int code;
  {
    IoGap gap(*_CRITICALSECTION, file_mutex_);
    code = ReadTarget(spec, bytes, text, recovered, &partial);
  }
  // Raised with the file mutex free: a handler may take the process lock.
  if (!recovered.empty()) StopMessage(recovered);
  if (code) return SetError(code, std::move(text));
  // An interrupted save's temporary file is the store's own, cut short: its complete records
  // are what can be had. Any other file is checked whole.
  if (partial) return 0;
  const auto fault = CheckDocument(bytes, _CFILEBOUNDARY, _CRECORDBOUNDARY, size_t(kMaxNameLength),
                                   !_NOENCODEDECODE);
  if (!fault) return 0;
  return SetError(kErrNotWellFormed, "The file " + spec.name + " cannot be read whole: line " +
                                         std::to_string(fault->line) + ": expected " +
                                         fault->expected);
}

int QuireXML::CheckFile() {
  QuireLock lock(*this);
  SetError(0);
  if (_CheckInit()) return ERROR;
  std::string bytes;
  return ReadChecked(bytes);
}

int QuireXML::Load() {
  QuireLock lock(*this);
  SetError(0);
  if (_CheckInit()) return ERROR;
  const rt::RecordLayout& layout = *BoundLayout();
  for (int j = 1; j <= _INTERNALLOADFIELDS; ++j)
    _CFIELDNAME[size_t(j - 1)] = ElementName(layout.FieldName(j), true);
  std::string bytes;
  if (const int code = ReadChecked(bytes)) {
    // A file that exists but cannot be read whole must not be replaced by what is in memory;
    // and what it holds is not what the store holds. (A file that is gone stays gone until
    // the store changes.)
    const bool missing = code == kErrFileNotFound || code == kErrNoFileName;
    _LOADFAILED = missing ? 0 : 1;
    if (!missing) has_image_ = false;
    return code;
  }
  _LOADFAILED = 0;
  if (!_USEGROUP && !_NOFREEBEFORELOAD) Q->Free();
  ParseDocument(bytes);
  AfterLoad();
  has_image_ = true;
  image_ = Digest(BuildDocument());
  image_seq_ = save_seq_;
  file_digest_ = Digest(bytes);
  return ERROR;
}

bool QuireXML::Changed() {
  QuireLock lock(*this);
  if (!has_image_ || !BoundLayout()) return true;
  return Digest(BuildDocument()) != image_;
}

uint64_t QuireXML::FileDigest() {
  QuireLock lock(*this);
  return file_digest_;
}

int QuireXML::Save() {
  QuireLock lock(*this);
  SetError(0);
  if (_CheckInit()) return ERROR;
  if (SAVETOSTRING) {
    // String mode touches no file.
    XMLDATA = BuildDocument();
    XMLDATALEN = int32_t(XMLDATA.size());
    return 0;
  }
  if (CheckFileName()) return ERROR;
  if (_LOADFAILED)
    return SetError(kErrLoadFailedBefore,
                    "Error. Not saved: the file could not be read when it was loaded, and "
                    "saving would replace it. Filename = " +
                        _CFILENAME);
  if (ZIPUSEZIP && _ZipInit()) return ERROR;
  const std::string doc = BuildDocument();
  const uint64_t digest = Digest(doc);
  if (has_image_ && digest == image_) {
    // Nothing changed since the file was loaded or saved: it is left as it is (it may have
    // been edited since, and must not be replaced by an older copy).
    DIRTYBIT = 0;
    return 0;
  }
  const FileSpec spec = Snapshot();
  // Changes made from here on are not in this document: they keep the store dirty.
  const uint64_t seq = ++save_seq_;
  DIRTYBIT = 0;
  std::string text;
  int code = 0;
  {
    IoGap gap(*_CRITICALSECTION, file_mutex_);
    // A document built later may already be on disk (its save overtook this one outside the
    // lock); it holds everything this one holds.
    if (seq > written_seq_) {
      code = WriteTarget(spec, doc, text);
      if (code == 0) written_seq_ = seq;
    }
  }
  if (code) {
    DIRTYBIT = 1;
    return SetError(code, std::move(text));
  }
  if (seq > image_seq_) {
    has_image_ = true;
    image_ = digest;
    image_seq_ = seq;
    file_digest_ = digest;
  }
  return 0;
}

}  // namespace xmlstore
