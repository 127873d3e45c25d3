#include "xmlstore/binary_file.h"

#include <cerrno>
#include <new>

#include "rt/durable.h"
#include "rt/fixed.h"
#include "rt/trace.h"
#include "xmlstore/file_io.h"
#include "xmlstore/io_gap.h"
#include "xmlstore/notice.h"
#include "xmlstore/zip_api.h"
#include "xmlstore/zip_crypt.h"

namespace xmlstore {

// The temporary file between Flush and Close: a plain file being appended to, or the data of a
// zip entry gathered until Close writes the archive.
struct BinaryFile::Writer {
  bool zip = false;
  rt::DurableFile file;
  std::string pending;
};

namespace {

std::string Win(int err) {
  return std::to_string(Win32FromErrno(err));
}

// The layer's code and text for the failed step of a durable write (the temporary file is gone
// and the target untouched, except after a failed fsync of the folder: then the new file is in
// place but not known to be on disk).
int WriteFailure(const rt::DurableFile& f, const std::string& name, const std::string& temp,
                 std::string& text) {
  const int err = f.Error().err;
  switch (f.Error().step) {
    case rt::DurableStep::Create:
      // Creating a file, "no such file" can only mean its folder is missing.
      text = "Error saving to disk (WinAPI Error = " + Win(err == ENOENT ? ENOTDIR : err) +
             ") - could not create file. Filename = " + name;
      return kErrOpen;
    case rt::DurableStep::Write:
      text = "Error - Could not write Data (WinAPI Error = " + Win(err) + "). Filename = " + name;
      return kErrWrite;
    case rt::DurableStep::Sync:
      text = "Error - Could not flush data to file. (WinAPI Error = " + Win(err) +
             "). Filename = " + name;
      return kErrFlush;
    case rt::DurableStep::Close:
      text = "Error - Could not close file. (WinAPI Error = " + Win(err) + "). Filename = " + name;
      return kErrClose;
    case rt::DurableStep::Rename:
      text = "Error. Could not rename file (" + temp + " to " + name + ")";
      return kErrRename;
    case rt::DurableStep::SyncFolder:
      text = "Error - Could not flush data to file. (WinAPI Error = " + Win(err) +
             "). Filename = " + rt::FolderOf(name);
      return kErrFlush;
  }
  return kErrWrite;
}

int OpenTemp(rt::DurableFile& f, const std::string& name, std::string& text) {
  return f.Open(name, ModeFor(name)) ? WriteFailure(f, name, {}, text) : 0;
}

int Append(rt::DurableFile& f, std::string_view data, const std::string& name, std::string& text) {
  return f.Write(data) ? WriteFailure(f, name, {}, text) : 0;
}

// fsync (unless FORCEFILEFLUSH is 0), rename over the target, fsync of the folder (likewise).
int Commit(rt::DurableFile& f, const FileSpec& spec, std::string& text) {
  const std::string temp = f.TempPath();
  f.SetSync(spec.sync);
  return f.Commit() ? WriteFailure(f, spec.name, temp, text) : 0;
}

// Writes the archive of `data` over the open temporary file (minizip opens it by name; the file
// keeps its mode and the descriptor of `f` still reaches it for the fsync).
int ZipInto(rt::DurableFile& f, const FileSpec& spec, std::string_view data, std::string& text) {
  const int code = ZipWriteArchive(f.TempPath(), spec.name, data, spec.level, spec.password, text);
  if (code) f.Abort();
  return code;
}

int ReadOne(const std::string& path, const FileSpec& spec, std::string& bytes, std::string& text) {
  if (spec.zip) return ZipReadArchive(path, spec.name, spec.password, bytes, text);
  return ReadWholeFile(path, spec.name, spec.extra, bytes, text);
}

}  // namespace

BinaryFile::BinaryFile() : _TMPEXT(".tmp"), _ZIPEXT(".zip") {}

BinaryFile::~BinaryFile() {
  if (DIRTYBIT) BinaryFile::Save();
  writer_.reset();  // a temporary file never closed into place is removed
}

void BinaryFile::SetFileName(std::string_view name) {
  QuireLock lock(*this);
  _CFILENAME = std::string(rt::Clip(name));
  _CFILENAMETMP = _CFILENAME + _TMPEXT;
  ISINITED = 1;
}

int BinaryFile::CheckFileName() {
  if (_CFILENAME.empty()) return SetError(kErrNoFileName, "No filename specified");
  // Never cut a name: a cut name would write to another file.
  if (_CFILENAMETMP.size() > kMaxPath)
    return SetError(kErrNoFileName, "File name too long. Filename = " + _CFILENAME);
  return 0;
}

FileSpec BinaryFile::Snapshot() const {
  FileSpec s;
  s.name = _CFILENAME;
  s.temp = _CFILENAMETMP;
  s.zip = ZIPUSEZIP != 0;
  s.password = ZIPPASSWORD;
  s.level = _ZIPCOMPRESSION;
  s.extra = _EXTRABUFFERSIZE;
  s.sync = FORCEFILEFLUSH != 0;
  return s;
}

BinaryFile::TempVerdict BinaryFile::JudgeTemp(std::string_view) const {
  return TempVerdict::Ignore;
}

int BinaryFile::ReadTarget(const FileSpec& spec, std::string& bytes, std::string& text,
                           std::string& notice, bool* partial) const {
  if (Exists(spec.name) == Presence::Present) return ReadOne(spec.name, spec, bytes, text);
  const std::string not_found = "File not found. Filename = " + spec.name;
  if (Exists(spec.temp) == Presence::Missing) {
    text = not_found;
    return kErrFileNotFound;
  }
  // Only the temporary file is there: a save was interrupted before its rename.
  std::string tb, tt;
  const TempVerdict v = ReadOne(spec.temp, spec, tb, tt) == 0 ? JudgeTemp(tb) : TempVerdict::Ignore;
  if (v == TempVerdict::Ignore) {
    rt::Trace("Quires", "Not recovering from the incomplete file " + spec.temp);
    text = not_found;
    return kErrFileNotFound;
  }
  if (v == TempVerdict::Publish) {
    notice = "Recovering from file " + spec.temp;
    if (Ops().rename(spec.temp.c_str(), spec.name.c_str()) != 0)
      rt::Trace("Quires", "Error. Could not rename file (" + spec.temp + " to " + spec.name + ")");
    else
      rt::SyncFolder(rt::FolderOf(spec.name));
  } else {
    // Never published: the next save writes a complete file from what could be read.
    notice =
        "Recovering from file " + spec.temp + " (incomplete: only its complete records are loaded)";
    if (partial) *partial = true;
  }
  bytes = std::move(tb);
  return 0;
}

int BinaryFile::WriteTarget(const FileSpec& spec, std::string_view data, std::string& text) {
  rt::DurableFile f;
  int code = OpenTemp(f, spec.name, text);
  if (!code) code = spec.zip ? ZipInto(f, spec, data, text) : Append(f, data, spec.name, text);
  if (!code) code = Commit(f, spec, text);
  return code;
}

int BinaryFile::Load() {
  QuireLock lock(*this);
  if (ZIPUSEZIP) return _ZipLoad();
  return LoadLocked(false);
}

int BinaryFile::LoadLocked(bool zip) {
  SetError(0);
  if (CheckFileName()) return ERROR;
  if (zip && _ZipInit()) return ERROR;
  FileSpec spec = Snapshot();
  spec.zip = zip;
  std::string bytes, text, notice;
  int code;
  {
    IoGap gap(*_CRITICALSECTION, file_mutex_);
    code = ReadTarget(spec, bytes, text, notice);
  }
  if (!notice.empty()) StopMessage(notice);
  if (code) return SetError(code, std::move(text));
  if (spec.extra > 0) bytes.reserve(bytes.size() + size_t(spec.extra));
  SetData(std::move(bytes));
  if (!_NODIRTYBITSETONLOAD) DIRTYBIT = 0;
  return 0;
}

int BinaryFile::LoadFile(std::string_view name) {
  QuireLock lock(*this);
  SetFileName(name);
  return Load();
}

int BinaryFile::Save() {
  QuireLock lock(*this);
  return SaveLocked();
}

int BinaryFile::SaveLocked() {
  SetError(0);
  if (CheckFileName()) return ERROR;
  if (ZIPUSEZIP) return _ZipSave();
  const FileSpec spec = Snapshot();
  const std::string_view data = Data();
  std::string text;
  int code = 0;
  {
    IoGap gap(*_CRITICALSECTION, file_mutex_);
    if (!writer_ || writer_->zip) writer_ = std::make_unique<Writer>();
    if (!writer_->file.IsOpen()) code = OpenTemp(writer_->file, spec.name, text);
    if (!code && !data.empty()) code = Append(writer_->file, data, spec.name, text);
    if (code) writer_.reset();
  }
  _OPENWRITEFLAG = writer_ ? 1 : 0;
  _FILEHANDLE = writer_ ? 1 : 0;
  if (code) return SetError(code, std::move(text));
  if (!_DONTCLOSENOW) return CloseLocked();
  return 0;
}

int BinaryFile::SaveFile(std::string_view name) {
  QuireLock lock(*this);
  SetFileName(name);
  return Save();
}

int BinaryFile::Flush() {
  QuireLock lock(*this);
  const int32_t old = _DONTCLOSENOW;
  _DONTCLOSENOW = 1;
  const int code = SaveLocked();
  _DONTCLOSENOW = old;
  return code;
}

int BinaryFile::Close() {
  QuireLock lock(*this);
  return CloseLocked();
}

int BinaryFile::CloseLocked() {
  SetError(0);
  if (!writer_ || !_OPENWRITEFLAG)
    return SetError(kErrCloseNotOpen,
                    "Error in Close Function - File not open. Filename = " + _CFILENAME);
  const FileSpec spec = Snapshot();
  std::string text;
  int code = 0;
  if (writer_->zip) {
    if (!ZipLinker(false)) {
      code = kErrZipNoLibraryClose;
      text = "Error. Could not load zip libraries";
    } else {
      IoGap gap(*_CRITICALSECTION, file_mutex_);
      code = WriteTarget(spec, writer_->pending, text);
    }
  } else if (!writer_->file.IsOpen()) {
    code = kErrCloseNoHandle;
    text = "Error in Close Function - Invalid File Handle (file not open). Filename = " + spec.name;
  } else {
    IoGap gap(*_CRITICALSECTION, file_mutex_);
    code = Commit(writer_->file, spec, text);
  }
  writer_.reset();
  _OPENWRITEFLAG = 0;
  _FILEHANDLE = 0;
  _ZIPFILEHANDLE = 0;
  if (code) return SetError(code, std::move(text));  // DIRTYBIT stays: nothing was saved
  DIRTYBIT = 0;
  return 0;
}

int BinaryFile::Replace(std::string_view old_text, std::string_view new_text) {
  QuireLock lock(*this);
  if (old_text.empty()) return SetError(0, "Nothing to do");
  SetError(0);
  try {
    const std::string src(Data());
    std::string out;
    out.reserve(src.size());
    size_t pos = 0;
    for (size_t hit; (hit = src.find(old_text, pos)) != std::string::npos;
         pos = hit + old_text.size()) {
      out.append(src, pos, hit - pos);
      out.append(new_text);
    }
    out.append(src, pos, std::string::npos);
    SetData(std::move(out));
  } catch (const std::bad_alloc&) {
    return SetError(kErrReplaceMemory, "Could not allocate Memory");
  }
  return 0;
}

void BinaryFile::FreeBinData() {
  QuireLock lock(*this);
  std::string().swap(BINDATA);
  borrowed_ = {};
  has_borrowed_ = false;
  BINDATALEN = 0;
  _MEMORYALLOCATED = 0;
}

int BinaryFile::_ZipInit() {
  QuireLock lock(*this);
  _LINKDLL = ZipLinker(!ZIPDONTSHOWMESSAGES);
  _ZIPDLLLOADED = _LINKDLL ? 1 : 0;
  if (!_LINKDLL) return SetError(kErrZipNoLibrary, "Error. Could not load zip libraries");
  _ZIPVERSION = ZipVersion();
  return 0;
}

int BinaryFile::_ZipSave() {
  QuireLock lock(*this);
  SetError(0);
  if (CheckFileName() || _ZipInit()) return ERROR;
  if (writer_ && !writer_->zip) writer_.reset();  // a plain file cannot turn into an archive
  if (!writer_) {
    writer_ = std::make_unique<Writer>();
    writer_->zip = true;
  }
  writer_->pending.append(Data());
  _OPENWRITEFLAG = 1;
  _ZIPFILEHANDLE = 1;
  if (!_DONTCLOSENOW) return CloseLocked();
  return 0;
}

int BinaryFile::_ZipLoad() {
  QuireLock lock(*this);
  return LoadLocked(true);
}

int32_t BinaryFile::GetCRC32() {
  QuireLock lock(*this);
  return int32_t(Crc32(Data()));
}

std::string_view BinaryFile::Data() const {
  return has_borrowed_ ? borrowed_ : std::string_view(BINDATA);
}

void BinaryFile::SetBuffer(std::string_view data) {
  QuireLock lock(*this);
  borrowed_ = data;
  has_borrowed_ = true;
  BINDATALEN = int64_t(data.size());
  _MEMORYALLOCATED = 0;
}

void BinaryFile::SetData(std::string data) {
  QuireLock lock(*this);
  BINDATA = std::move(data);
  borrowed_ = {};
  has_borrowed_ = false;
  BINDATALEN = int64_t(BINDATA.size());
  _MEMORYALLOCATED = 1;
}

}  // namespace xmlstore
