#include "xmlstore/zip_api.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "rt/durable.h"
#include "rt/mutex.h"
#include "rt/safe_path.h"
#include "rt/system_procs.h"
#include "xmlstore/file_io.h"
#include "xmlstore/link_dll.h"
#include "xmlstore/notice.h"
#include "xmlstore/zip_crypt.h"

namespace xmlstore {
namespace {

// The functions the container needs (rt/system_procs.h lists them); the types come from
// minizip's headers, the addresses from the library loaded at run time (nothing here is linked
// against minizip). The opens, zipOpen2 and unzOpen2, are called only by ZipOpenNew and UnzOpen.
struct ZipFunctions {
#define MS_ZIP_FIELD(lib, name) decltype(&::name) name = nullptr;
  MS_ZIP_PROCS(MS_ZIP_FIELD)
#undef MS_ZIP_FIELD
};

enum class State { NotTried, Loaded, Failed };

struct Zip {
  rt::Mutex m{rt::LockRank::kLeaf, "the zip library's loading"};
  State state = State::NotTried;
  bool notice_shown = false;
  std::string library = kZipLibrary;
  LinkDLL* linker = nullptr;  // kept for the process: the functions stay valid
  ZipFunctions f;
  std::string version;
};

Zip& Z() {
  static Zip* z = new Zip;
  return *z;
}

template <class F>
bool Link(LinkDLL& l, const char* name, const std::string& lib, F& slot) {
  void* p = nullptr;
  if (l.LoadFunction(name, lib, &p) != 0) return false;
  slot = reinterpret_cast<F>(p);
  return true;
}

bool LinkAll(LinkDLL& l, const std::string& lib, ZipFunctions& f) {
  bool ok = true;
#define MS_ZIP_LINK(lib_, name) ok = ok && Link(l, #name, lib, f.name);
  MS_ZIP_PROCS(MS_ZIP_LINK)
#undef MS_ZIP_LINK
  return ok;
}

// The linked functions, or null (callers hold Z().m only while fetching them).
const ZipFunctions* Functions() {
  Zip& z = Z();
  rt::MutexGuard g(z.m);
  return z.state == State::Loaded ? &z.f : nullptr;
}

std::string Errno() {
  return std::to_string(Win32FromErrno(errno));
}

// An archive's file, opened through rt/safe_path.h (no link, no second name, no pipe) before
// minizip is called. The library is handed this in place of a name, so it never gets a name to
// open: the text at the address is the empty name (an opener of the library's own would fail on
// it), and the layer's opener below takes the descriptor from it as a stream that the library's
// own calls read, write, seek and close.
struct OpenedFile {
  const char empty_name = '\0';  // first: the object's address is that of an empty text
  int fd = -1;                   // until the library takes it
  const char* mode = nullptr;

  OpenedFile(int descriptor, const char* fdopen_mode) : fd(descriptor), mode(fdopen_mode) {}
  ~OpenedFile() {
    if (fd >= 0) ::close(fd);
  }
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
  const char* Token() const { return &empty_name; }
};

voidpf ZCALLBACK TakeOpened(voidpf, const char* token, int) {
  // The token is the address of an OpenedFile's first member, hence of the object itself.
  auto* opened = reinterpret_cast<OpenedFile*>(const_cast<char*>(token));
  if (opened->fd < 0) return nullptr;
  FILE* file = ::fdopen(opened->fd, opened->mode);
  if (file) opened->fd = -1;  // closed by the library's close call from now on
  return file;
}

// The only ways to the library's opens: the file is opened first, and the library's calls get
// the layer's opener with it.
zlib_filefunc_def FileCalls(const ZipFunctions& f) {
  zlib_filefunc_def calls{};
  f.fill_fopen_filefunc(&calls);
  calls.zopen_file = TakeOpened;
  return calls;
}

zipFile ZipOpenNew(const ZipFunctions& f, const std::string& path) {
  OpenedFile opened(rt::OpenToWrite(path, rt::WriteOpen::Replace), "wb");
  if (opened.fd < 0) return nullptr;
  zlib_filefunc_def calls = FileCalls(f);
  return f.zipOpen2(opened.Token(), APPEND_STATUS_CREATE, nullptr, &calls);
}

unzFile UnzOpen(const ZipFunctions& f, const std::string& path) {
  OpenedFile opened(rt::OpenNoLinks(path, O_RDONLY), "rb");
  if (opened.fd < 0) return nullptr;
  zlib_filefunc_def calls = FileCalls(f);
  return f.unzOpen2(opened.Token(), &calls);
}

}  // namespace

// The functions are linked with z.m free: the linker takes the process lock, which ranks before
// z.m (a caller may hold it, or take it while another links). Two first calls at once both link,
// with the same result; the first stores it.
LinkDLL* ZipLinker(bool show_message) {
  Zip& z = Z();
  LinkDLL* linker = nullptr;
  std::string library;
  {
    rt::MutexGuard g(z.m);
    if (z.state == State::NotTried) {
      if (!z.linker) {
        z.linker = new LinkDLL;
        z.linker->DONTDISPLAYMESSAGES = 1;  // one notice of our own below
        z.linker->SEARCH = rt::LibrarySearch::System;
      }
      linker = z.linker;
      library = z.library;
    }
  }
  if (linker) {
    ZipFunctions f;
    const bool linked = LinkAll(*linker, library, f);
    std::string version = linked ? f.zlibVersion() : "";
    rt::MutexGuard g(z.m);
    if (z.state == State::NotTried && z.linker == linker) {
      z.f = f;
      z.version = std::move(version);
      z.state = linked ? State::Loaded : State::Failed;
    }
  }
  bool notice = false;  // raised once the mutex is free: a handler may take the process lock
  {
    rt::MutexGuard g(z.m);
    if (z.state == State::Loaded) return z.linker;
    if (show_message && !z.notice_shown) notice = z.notice_shown = true;
  }
  if (notice) StopMessage("Could not load zlib_BinaryFile.dll - Zip functionality will be ignored");
  return nullptr;
}

std::string ZipVersion() {
  Zip& z = Z();
  rt::MutexGuard g(z.m);
  return z.version;
}

void ResetZipForTest(const std::string& library) {
  Zip& z = Z();
  rt::MutexGuard g(z.m);
  z.state = State::NotTried;
  z.notice_shown = false;
  z.library = library;
  z.f = ZipFunctions{};
  z.version.clear();
  delete z.linker;  // its libraries stay loaded as long as anyone uses them (dlopen counts)
  z.linker = nullptr;
}

namespace {

// Writes `data` into the open entry in pieces a minizip call takes.
bool WriteEntry(const ZipFunctions& f, zipFile zf, std::string_view data) {
  for (size_t off = 0; off < data.size();) {
    const size_t n = std::min<size_t>(data.size() - off, size_t(1) << 30);
    if (f.zipWriteInFileInZip(zf, data.data() + off, unsigned(n)) != ZIP_OK) return false;
    off += n;
  }
  return true;
}

// Reads exactly `size` bytes of the open entry and expects its end after them.
bool ReadEntry(const ZipFunctions& f, unzFile uf, size_t size, std::string& out) {
  out.assign(size, '\0');
  size_t got = 0;
  for (;;) {
    char extra;
    const size_t want = std::min<size_t>(size - got, size_t(1) << 30);
    char* into = want ? out.data() + got : &extra;
    const int n = f.unzReadCurrentFile(uf, into, unsigned(want ? want : 1));
    if (n < 0 || (want == 0 && n > 0)) return false;
    if (n == 0) return got == size;
    got += size_t(n);
  }
}

}  // namespace

int ZipWriteArchive(const std::string& path, const std::string& name, std::string_view data,
                    int level, const std::string& password, std::string& text) {
  const ZipFunctions* f = Functions();
  if (!f) {
    text = "Error. Could not load zip libraries";
    return -106;
  }
  if (level < 0 || level > 9) level = 1;
  const uint32_t crc = Crc32(data);
  // With a password the entry is deflated and encrypted here and handed to minizip raw.
  const bool crypt = !password.empty();
  std::string packed;
  if (crypt) {
    if (!RawDeflate(data, level, packed)) {
      text = "Error - Could not write Data. Filename = " + name;
      return -102;
    }
    packed = ZipEncrypt(password, uint8_t(crc >> 24), packed);
  }
  zipFile zf = ZipOpenNew(*f, path);
  if (!zf) {
    text = "Error saving to disk - could not create file. Filename = " + name;
    return -1;
  }
  zip_fileinfo zi{};
  zi.tmz_date.tm_year = 2004;  // minizip takes the full year
  zi.tmz_date.tm_mon = 0;      // January (months count from 0)
  zi.tmz_date.tm_mday = 1;
  // An encrypted entry goes in raw with the "encrypted" flag; minizip itself gets no password
  // (Debian's build encrypts in a way other readers reject, and cannot decrypt at all).
  const int opened =
      crypt ? f->zipOpenNewFileInZip4(zf, "boo.xml", &zi, nullptr, 0, nullptr, 0, nullptr,
                                      Z_DEFLATED, level, 1, -MAX_WBITS, DEF_MEM_LEVEL,
                                      Z_DEFAULT_STRATEGY, nullptr, 0, 0, 1)
            : f->zipOpenNewFileInZip3(zf, "boo.xml", &zi, nullptr, 0, nullptr, 0, nullptr,
                                      Z_DEFLATED, level, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                      Z_DEFAULT_STRATEGY, nullptr, crc);
  if (opened != ZIP_OK) {
    f->zipClose(zf, nullptr);
    text = "Error calling zipOpenNewFileInZip. Filename = " + name;
    return -101;
  }
  if (!WriteEntry(*f, zf, crypt ? std::string_view(packed) : data)) {
    f->zipCloseFileInZip(zf);
    f->zipClose(zf, nullptr);
    text = "Error - Could not write Data. Filename = " + name;
    return -102;
  }
  const int closed =
      crypt ? f->zipCloseFileInZipRaw(zf, uLong(data.size()), crc) : f->zipCloseFileInZip(zf);
  if (closed != ZIP_OK || f->zipClose(zf, nullptr) != ZIP_OK) {
    text = "Error - Could not close zip file. (WinAPI Error = " + Errno() + "). Filename = " + name;
    return -112;
  }
  return 0;
}

int ZipReadArchive(const std::string& path, const std::string& name, const std::string& password,
                   std::string& bytes, std::string& text) {
  const ZipFunctions* f = Functions();
  if (!f) {
    text = "Error. Could not load zip libraries";
    return -106;
  }
  unzFile uf = UnzOpen(*f, path);
  const std::string cannot = "Error opening file - could not load data. Filename = " + name;
  if (!uf) {
    text = cannot;
    return -121;
  }
  auto fail = [&](int code, std::string t) {
    f->unzClose(uf);
    text = std::move(t);
    return code;
  };
  unz_global_info gi{};
  if (f->unzGetGlobalInfo(uf, &gi) != UNZ_OK)
    return fail(-122,
                "Error opening file - could not get zip global data data. Filename = " + name);
  if (gi.number_entry == 0)
    return fail(-123, "Error opening file - Zip file is empty. Filename = " + name);
  unz_file_info fi{};
  char entry[256] = {0};
  if (f->unzGetCurrentFileInfo(uf, &fi, entry, sizeof entry - 1, nullptr, 0, nullptr, 0) != UNZ_OK)
    return fail(-124, "Error opening file - could not get zip file info. Filename = " + name);
  if (fi.uncompressed_size == 0)
    return fail(-125, "Error - zip file we are about to unzip is 0 bytes long. Filename = " + name +
                          " fileinzip = " + entry);
  // The sizes come from the archive: never trust them beyond the cap.
  if (fi.uncompressed_size > kMaxFileBytes || fi.compressed_size > kMaxFileBytes)
    return fail(-126, "Could not allocate memory. Filename = " + name);
  std::string out;
  if (fi.flag & 1) {
    // Encrypted: read raw, decrypt, inflate and check the CRC here.
    int method = 0, level = 0;
    std::string raw, plain;
    if (password.empty() || f->unzOpenCurrentFile2(uf, &method, &level, 1) != UNZ_OK)
      return fail(-121, cannot);
    const bool read = ReadEntry(*f, uf, size_t(fi.compressed_size), raw);
    f->unzCloseCurrentFile(uf);
    const uint8_t check = (fi.flag & 8) ? uint8_t(fi.dosDate >> 8) : uint8_t(fi.crc >> 24);
    if (!read || !ZipDecrypt(password, check, raw, plain)) return fail(-121, cannot);
    const size_t size = size_t(fi.uncompressed_size);
    const bool ok = method == 0 ? (out = std::move(plain), out.size() == size)
                                : method == Z_DEFLATED && RawInflate(plain, size, out);
    if (!ok || Crc32(out) != fi.crc) return fail(-121, cannot);
  } else {
    if (f->unzOpenCurrentFilePassword(uf, nullptr) != UNZ_OK) return fail(-121, cannot);
    const bool read = ReadEntry(*f, uf, size_t(fi.uncompressed_size), out);
    // Closing the entry checks its CRC.
    if (f->unzCloseCurrentFile(uf) != UNZ_OK || !read) return fail(-121, cannot);
  }
  if (f->unzClose(uf) != UNZ_OK) {
    text = "Error - Could not (unzip) close zip file. (WinAPI Error = " + Errno() +
           "). Filename = " + name;
    return -113;
  }
  bytes = std::move(out);
  return 0;
}

}  // namespace xmlstore
