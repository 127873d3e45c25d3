// QuireXML: binds one queue (a table of records) or one group (a single record) to one file and
// loads and saves it as a small XML document with one element per field:
//
//   <?xml version="1.0"?>          every line ends in CR LF
//   <queue>                        document tag: "queue", or "group" for a record
//   <item>                         record tag: "item", or "data" for a record
//     <domain>a&amp;b</domain>     indent, lower-cased field name, escaped value
//   </item>
//   </queue>
//
// The store knows records only through rt::RecordLayout: the name of field n and its value as
// text. Values are written with trailing blanks cut and only "&", "<", ">" escaped; every other
// byte is kept as it is (no character set is declared or converted).
//
// Every public operation holds the process lock (tags -200/-201), so each one is atomic. Save
// builds the document under the lock and, when the caller does not hold the lock itself, writes
// the file outside it (under the store's file mutex), so a large log does not stall the process.
// The bound queue or group must outlive the store (the destructor saves a dirty store).
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "rt/fixed.h"
#include "rt/record.h"
#include "xmlstore/binary_file.h"

namespace xmlstore {

inline constexpr int kMaxFields = 252;     // fields of one bound record
inline constexpr int kMaxNameLength = 79;  // element names are cut to this many bytes
inline constexpr int kMaxAddValues = 20;   // values _AddRecord takes

// Result codes of the store (base-class codes pass through unchanged).
enum : int32_t {
  kErrNotInit = 100,        // no queue or group bound: "self.Q is NULL. Init must be called. ..."
  kErrNoSpareQueue = -300,  // KeepRange without TEMPQ
  kErrRangeBeyond = -301,   // KeepRange past the last record
  kErrGroupMode = -400,     // _AddRecord, FastDelete on a group
  kErrNoTruncate = -401,    // FastDelete with TRUNCATEATATIME 0
  kErrNotWellFormed = -61,  // Load, CheckFile: the file does not parse whole (line, expected)
};

// One value for _AddRecord: text as it is, numbers as decimal text.
struct FieldValue {
  std::string text;
  FieldValue(std::string_view s) : text(s) {}    // NOLINT: values convert freely
  FieldValue(const char* s) : text(s) {}         // NOLINT
  FieldValue(const std::string& s) : text(s) {}  // NOLINT
  template <size_t N>
  FieldValue(const rt::Text<N>& t) : text(t.Raw()) {}  // NOLINT
  template <size_t N>
  FieldValue(const rt::CText<N>& t) : text(t.View()) {}  // NOLINT
  template <std::integral I>
  FieldValue(I v) : text(std::to_string(v)) {}  // NOLINT
};

class QuireXML : public BinaryFile {
 public:
  QuireXML();
  // Saves first when DIRTYBIT is set.
  ~QuireXML() override;

  rt::QueueBase* Q = nullptr;      // the bound queue (queue mode)
  rt::GroupRef G{};                // the bound record (group mode)
  rt::QueueBase* TEMPQ = nullptr;  // spare queue of the same layout for KeepRange and FastDelete
  int32_t MAXNUMBEROFRECORDS = 0;  // 0 = no limit; else the most records Save writes, Load
                                   // reads and _AddRecord keeps
  int32_t TRUNCATEATATIME = 0;     // records FastDelete removes when the limit is reached
  int32_t INVERSEORDER = 0;        // newest first: _AddRecord inserts at 1, FastDelete cuts the end
  int32_t DONTSAVEBLANKSTRINGS = 0;  // an empty value is not written at all
  int32_t DONTLOADBLANKSTRINGS = 0;  // an empty element is not assigned
  int32_t DONTREPLACECOLONS = 0;     // Save keeps ':' in element names
  // When > 0, only the first n fields take part in loading, saving, copying, adding; else, when
  // the DONT*LASTFIELDS value is > 0, the last n fields take no part. Set them before Init.
  int32_t LOADFIELDS = 0, SAVEFIELDS = 0, COPYFIELDS = 0, ADDFIELDS = 0;
  int32_t DONTLOADLASTFIELDS = 0, DONTSAVELASTFIELDS = 0, DONTCOPYLASTFIELDS = 0,
          DONTADDLASTFIELDS = 0;
  int32_t SAVETOSTRING = 0;  // Save puts the document in XMLDATA and touches no file
  std::string XMLDATA;
  int32_t XMLDATALEN = 0;
  std::array<uint8_t, kMaxFields> COLUMNDISABLED{};  // entry i-1 != 0: field i is never written

  int32_t _INTERNALFIELDCOUNT = 0;  // fields of the bound record (0 = not yet counted)
  int32_t _INTERNALLOADFIELDS = 0, _INTERNALSAVEFIELDS = 0, _INTERNALCOPYFIELDS = 0,
          _INTERNALADDFIELDS = 0;
  int32_t _NOFREEBEFORELOAD = 0;  // Load adds to the queue and leaves DIRTYBIT alone
  int32_t _NOENCODEDECODE = 0;    // values written and read without escaping
  int32_t _MAXRECORDSIZEXML = 65535;
  std::string _CRECORDBOUNDARY;     // "item" or "data"
  std::string _CFILEBOUNDARY;       // "queue" or "group"
  std::string _CINDENT;             // put before every field element: two blanks
  int32_t _SAVEONELINEPERITEM = 0;  // a record's fields without line breaks between them
  int32_t _REPLACECOLONS = 0;       // set by Save when ':' in names becomes '.'
  int32_t _USEGROUP = 0;            // group mode
  std::array<std::string, kMaxFields> _CFIELDNAME;  // element names as Load matches them
  int32_t _WRITEBUFFERSIZE = 1000000;
  // Set when Load failed on a file that exists (anything but "file not found"), also on one that
  // does not parse whole: Save then refuses with -60 so that such a file is never replaced. A
  // successful Load clears it; the program clears it for an explicit save.
  int32_t _LOADFAILED = 0;

  // Virtual operations added to BinaryFile's, in slot order.
  // A file that does not parse whole as one document of the store's form gives -61 with its
  // line and what was expected, and the bound data stays as it was. After a load the store
  // remembers what it holds: Save writes only when that changed since (or was never loaded).
  int Load() override;
  int Save() override;
  // Another file name: nothing is known of what that file holds.
  void SetFileName(std::string_view name) override;
  virtual void Init(rt::GroupRef group, std::string_view file_name);
  virtual void Init(rt::QueueBase& queue, std::string_view file_name);
  virtual void Init(rt::QueueBase& queue, std::string_view file_name, rt::QueueBase& spare);
  virtual int LoadGroup(rt::GroupRef group, std::string_view file_name);
  virtual int LoadQueue(rt::QueueBase& queue, std::string_view file_name);
  virtual int SaveGroup(rt::GroupRef group, std::string_view file_name);
  virtual int SaveQueue(rt::QueueBase& queue, std::string_view file_name);
  // Direction 0 copies the group into `buffer`, otherwise `buffer` into the group; fields
  // 1.._INTERNALCOPYFIELDS that fit in `size` bytes. 100 when no group is bound.
  virtual int CopyGroup(void* buffer, size_t size, int direction);
  // Direction 0 empties `other` and copies every record of Q into it; otherwise the reverse.
  virtual int CopyQueue(rt::QueueBase& other, int direction);
  // The value (trailing blanks cut) of the field whose element name equals the lower-cased
  // name, from the group or the queue's record buffer; empty when none matches. Names are
  // known after the first Load.
  virtual std::string GetFieldValue(std::string_view name);
  // -1 when no field matches, else 0.
  virtual int SetFieldValue(std::string_view name, std::string_view value);
  // Adds a record made of up to 20 values for fields 1, 2, ...: FastDelete first (its result
  // ignored), then at the end or, with INVERSEORDER, at position 1; sets DIRTYBIT. -400 in
  // group mode.
  virtual int _AddRecord(std::initializer_list<FieldValue> values);
  // Keeps records first..last (first <= 0: 1; last <= 0: the last). -300, -301.
  virtual int KeepRange(int32_t first, int32_t last);
  virtual int32_t Records();  // 1 in group mode
  // From the last record to the first, deletes a record whose first n (<= 20) fields equal
  // those of the record after it, and sets DIRTYBIT. Sort the queue first. -1 on failure.
  virtual int RemoveDuplicates(int32_t n);
  // At the limit, removes TRUNCATEATATIME records from the front (from the end with
  // INVERSEORDER). -400 in group mode, -401 with TRUNCATEATATIME 0.
  virtual int FastDelete();
  virtual void _AnalyseFields();
  // 100 with the "Init must be called" text when nothing is bound, else 0.
  virtual int _CheckInit();
  virtual void SetIndent(int32_t n);
  // direction != 0: every ':' becomes '.'; 0: every '.' becomes ':'.
  virtual void _ReplaceColons(std::string& text, int direction);

  // Reads the file and checks that it parses whole, as Load would, touching nothing it holds:
  // 0, or Load's error (-11 when there is no file).
  int CheckFile();
  // Whether what the store holds differs from what it last loaded or saved (true when it never
  // did either).
  bool Changed();
  // A digest of the file's bytes as last loaded or saved by this store; 0 when neither.
  uint64_t FileDigest();

 protected:
  TempVerdict JudgeTemp(std::string_view bytes) const override;
  // Runs under the lock after a successful load, before the store takes note of what it holds:
  // puts the loaded data in order.
  virtual void AfterLoad() {}

 private:
  void BindCommon(std::string_view file_name);
  std::string BuildDocument();
  int ParseDocument(std::string_view bytes);
  // Reads the file (outside the lock) and checks it; fills `bytes` on success.
  int ReadChecked(std::string& bytes);
  rt::RecordLayout const* BoundLayout() const;
  void* BoundRecord();
  // Sets 100 with the "Init must be called" text for the queue or the group.
  int NotBound(bool group);
  uint64_t save_seq_ = 0;     // documents built (under the process lock)
  uint64_t written_seq_ = 0;  // newest document on disk (under the file mutex)
  // What the store held when it last loaded or saved (digest of the document), and the file's
  // bytes then: Save leaves a file alone that holds what the store holds.
  bool has_image_ = false;
  uint64_t image_ = 0, image_seq_ = 0;
  uint64_t file_digest_ = 0;
};

}  // namespace xmlstore
