// BinaryFile: one whole file in one memory buffer. It reads a file in one piece and writes a
// buffer through a temporary file that takes the target's place by one atomic rename only when
// everything was written; optionally the file is kept inside a zip container with a single entry
// (minizip, loaded at run time; everything else works without it).
//
// Writes go through rt::DurableFile: a hidden temporary file beside the target, fsync'd, renamed
// over the target, then the folder fsync'd, so a reader sees the old file or the whole new one
// and a save that returned 0 survives a power cut (FORCEFILEFLUSH 0 drops both fsyncs: the
// rename stays atomic, the latest save may be lost). New files get mode 0600 (or the mode of the
// file they replace). "<name>.tmp" is still read: a lone one left by an interrupted save of an
// older build is recovered when it is complete.
//
// The file I/O of Load, Save, Flush and Close runs outside the process lock when the caller does
// not hold it, under the object's own file mutex (lock order: the process lock, then the file
// mutex; the file mutex is never held while waiting for the process lock, nor while a notice is
// raised, as a notice handler may take the process lock). A BinaryFile used on
// its own (a message file) belongs to one thread at a time; the stores built on it (QuireXML)
// may be shared by every thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "rt/mutex.h"
#include "xmlstore/link_dll.h"

namespace xmlstore {

// Result codes of the binary file layer (texts in the class description and the .cpp files).
enum : int32_t {
  kErrOpen = -1,        // open or create failed
  kErrNoFileName = -3,  // "No filename specified" (also: a name too long to be used whole)
  kErrReadSome = -5,    // read or write transferred only part of the data
  kErrWrite = -6,
  kErrMemory = -10,
  kErrFileNotFound = -11,
  kErrFileSize = -15,
  kErrCloseNoHandle = -18,
  kErrCloseNotOpen = -19,
  kErrReplaceAlloc = -50,
  kErrReplaceData = -51,
  kErrReplaceMemory = -55,
  kErrReplaceMemory2 = -56,
  kErrLoadFailedBefore = -60,  // Save refused: the file exists but the last Load could not read it
  kErrZipOpenNewFile = -101,
  kErrZipWrite = -102,
  kErrZipNoLibraryClose = -104,
  kErrZipNoLibrary = -106,
  kErrDelete = -108,
  kErrFlush = -109,
  kErrClose = -110,
  kErrRename = -111,
  kErrZipClose = -112,
  kErrUnzipClose = -113,
  kErrZipCloseNoHandle = -118,
  kErrZipOpen = -121,
  kErrZipGlobalInfo = -122,
  kErrZipEmpty = -123,
  kErrZipFileInfo = -124,
  kErrZipEntryEmpty = -125,
  kErrZipMemory = -126,
};

// What the file I/O of one operation needs of a BinaryFile's fields.
struct FileSpec {
  std::string name, temp;
  bool zip = false;
  std::string password;
  int level = 1;
  int64_t extra = 0;
  bool sync = true;  // FORCEFILEFLUSH
};

class BinaryFile : public LinkDLL {
 public:
  BinaryFile();
  // Saves first when DIRTYBIT is set (a derived store saves itself in its own destructor);
  // abandons a temporary file left open by Flush.
  ~BinaryFile() override;

  // The owned file buffer. Data() is what Save writes: a borrowed buffer (SetBuffer) when one
  // is set, else BINDATA. BINDATALEN is always Data().size().
  std::string BINDATA;
  int64_t BINDATALEN = 0;
  int32_t ISINITED = 0;               // a file name has been set
  int32_t DIRTYBIT = 0;               // unsaved changes
  int32_t DONTDISPOSEONDESTRUCT = 0;  // destruction leaves a borrowed buffer alone (always true)
  int32_t FORCEFILEFLUSH = 1;         // 0: saves skip the fsyncs (the rename stays atomic)
  int32_t ZIPUSEZIP = 0;              // keep the file inside a zip container
  int32_t ZIPDONTSHOWMESSAGES = 0;    // no stop message when the zip library is missing
  std::string ZIPPASSWORD;            // traditional zip encryption (obfuscation only); empty = none
  int32_t _NODIRTYBITSETONLOAD = 0;   // Load leaves DIRTYBIT alone
  int32_t _EXTRABUFFERSIZE = 0;       // spare bytes reserved beyond the file size on Load
  std::string _TMPEXT;                // ".tmp"
  std::string _ZIPEXT;                // ".zip" (declared; no algorithm uses it)
  int32_t _MEMORYALLOCATED = 0;       // BINDATA holds data of this object
  int32_t _OPENREADFLAG = 0;
  int32_t _OPENWRITEFLAG = 0;   // the temporary file is open for writing (Flush)
  int32_t _FILEHANDLE = 0;      // 1 while the temporary file is open
  std::string _CFILENAME;       // the target file name
  std::string _CFILENAMETMP;    // _CFILENAME + _TMPEXT: the lone file Load recovers
  int32_t _DONTCLOSENOW = 0;    // Save leaves the temporary file open (chunked writing)
  int32_t _ZIPDLLLOADED = 0;    // the zip functions are linked
  std::string _ZIPVERSION;      // zlib's version text
  int32_t _ZIPFILEHANDLE = 0;   // 1 while a zip entry is being written by Flush
  int32_t _ZIPCOMPRESSION = 1;  // deflate level 0-9; anything else is taken as 1
  LinkDLL* _LINKDLL = nullptr;  // the loader of the zip functions (shared by the process)

  // Virtual operations in slot order.
  // _CFILENAME := name without trailing blanks, _CFILENAMETMP := that + _TMPEXT, ISINITED := 1.
  virtual void SetFileName(std::string_view name);
  // Reads the whole file into BINDATA. A missing target whose temporary file is complete is
  // recovered first ("Recovering from file " ...). -3, -11, -1, -15, -10, -5 and the zip codes.
  virtual int Load();
  virtual int LoadFile(std::string_view name);
  // Writes Data() to the temporary file and, unless _DONTCLOSENOW, closes it into place.
  virtual int Save();
  virtual int SaveFile(std::string_view name);
  // Replaces every occurrence of old_text in the buffer; 0 with "Nothing to do" when empty.
  virtual int Replace(std::string_view old_text, std::string_view new_text);
  virtual void FreeBinData();
  // Closes the open temporary file and renames it over the target. -19, -18, -109, -110,
  // -111 (rename failed: temporary file removed, DIRTYBIT kept), -112, -104.
  virtual int Close();
  // The zip container, reached by Load and Save (Flush) when ZIPUSEZIP is set. _ZipInit links
  // the zip functions (-106 without them); _ZipSave writes Data() as the archive's one entry
  // and, unless _DONTCLOSENOW, closes it into place; _ZipLoad reads that entry into BINDATA.
  virtual int _ZipInit();
  virtual int _ZipSave();
  virtual int _ZipLoad();
  // The standard CRC-32 of Data(), as a LONG (0 for an empty buffer).
  virtual int32_t GetCRC32();
  // Save with _DONTCLOSENOW: creates or keeps the temporary file and appends Data().
  virtual int Flush();

  std::string_view Data() const;
  // Borrows `data` as the buffer for Save and Flush without copying; the caller keeps it alive
  // until it is replaced or freed. Replace copies it into BINDATA first.
  void SetBuffer(std::string_view data);
  // Makes `data` the owned buffer.
  void SetData(std::string data);

 protected:
  // What Load does with a temporary file found without its target.
  enum class TempVerdict { Publish, LoadOnly, Ignore };
  // The default: a bare byte buffer cannot show that it is complete, so it is never published.
  virtual TempVerdict JudgeTemp(std::string_view bytes) const;

  // What the file I/O needs of the fields, taken under the lock so the I/O can run outside it.
  FileSpec Snapshot() const;
  // 0, or -3 with its text when the name is empty or too long.
  int CheckFileName();
  // Reads the target (plain or zip), recovering a lone temporary file as JudgeTemp says. A
  // recovery's notice goes to `notice`, for the caller to raise once the file mutex is free;
  // `partial` (when given) tells that the bytes are an incomplete temporary file's.
  int ReadTarget(const FileSpec& spec, std::string& bytes, std::string& text, std::string& notice,
                 bool* partial = nullptr) const;
  // Writes `data` durably over the target (rt::DurableFile).
  static int WriteTarget(const FileSpec& spec, std::string_view data, std::string& text);

  rt::Mutex file_mutex_{rt::LockRank::kXmlFile, "an XML store's file mutex"};  // serialises this object's file I/O

 private:
  struct Writer;
  int LoadLocked(bool zip);
  int SaveLocked();
  int CloseLocked();

  std::unique_ptr<Writer> writer_;  // the open temporary file between Flush and Close
  std::string_view borrowed_;
  bool has_borrowed_ = false;
};

}  // namespace xmlstore
