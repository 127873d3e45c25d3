#include "core/mail_store_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>
#include <thread>

#include "core/brand.h"
#include "rt/clock.h"
#include "rt/date.h"
#include "rt/durable.h"
#include "rt/fixed.h"
#include "rt/safe_path.h"
#include "rt/thread.h"

namespace core::mail_files {
namespace {

constexpr size_t kUidlLength = 17;

int64_t MtimeMs(const struct stat& st) {
  return int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

bool HasMessageExtension(std::string_view name) {
  return name.size() >= 4 && rt::EqualNoCase(name.substr(name.size() - 4), ".eml");
}

// Digits of `value` modulo 10^width, zero-padded to `width`.
std::string Digits(int64_t value, int width) {
  int64_t mod = 1;
  for (int i = 0; i < width; ++i) mod *= 10;
  value %= mod;
  if (value < 0) value += mod;
  char buf[24];
  std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(value));
  return buf;
}

}  // namespace

std::string MessageFileName(int32_t number) {
  return "File" + Digits(number, 7) + ".eml";
}

int CopySpool(int fd, int64_t size, rt::DurableFile& out) {
  constexpr size_t kPiece = 1 << 20;
  std::string piece(kPiece, '\0');
  for (int64_t at = 0; at < size;) {
    const size_t want = size_t(std::min<int64_t>(int64_t(kPiece), size - at));
    const ssize_t n = ::pread(fd, piece.data(), want, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;  // shorter than its caller said
    if (const int e = out.Write(std::string_view(piece.data(), size_t(n)))) return e;
    at += n;
  }
  return 0;
}

std::string_view BaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string MakeUidl(std::string_view name, int32_t date, int32_t time) {
  std::string uidl = Digits(date, 3) + Digits(time, 7);
  if (name.size() == 15) {
    uidl += name.substr(4, 7);
  } else {
    uidl += name.substr(0, name.size() >= 4 ? name.size() - 4 : 0);
  }
  uidl.resize(kUidlLength, ' ');
  return uidl;
}

std::string UnknownUidl() {
  thread_local std::mt19937 gen{std::random_device{}()};
  std::uniform_int_distribution<int> dist(1, 1000000);
  return "unknown" + Digits(dist(gen), 7);
}

std::string RebuildUidl(std::string uidl) {
  uidl.resize(kUidlLength, ' ');
  std::replace(uidl.begin(), uidl.end(), ' ', '_');
  return uidl;
}

FileInfo FromStat(std::string_view name, int64_t size, int64_t mtime_ms) {
  FileInfo info;
  info.found = true;
  info.size = size;
  const rt::Stamp s = rt::LocalStamp(mtime_ms);
  info.date = s.date;
  info.time = s.time;
  info.uidl = MakeUidl(name, info.date, info.time);
  return info;
}

FileInfo Describe(const std::string& path, int folder) {
  struct stat st;
  const std::string_view name = BaseName(path);
  const int r = folder >= 0 ? rt::StatAtNoLinks(folder, std::string(name), st)
                            : rt::StatNoLinks(path, st);
  if (r == 0) return FromStat(name, st.st_size, MtimeMs(st));
  FileInfo info;
  info.uidl = UnknownUidl();
  info.date = rt::Today();
  info.time = rt::ClockTime();
  return info;
}

void InShares(size_t count, size_t least_share, const std::function<void(size_t, size_t)>& work) {
  const size_t threads = std::min<size_t>(
      {count / least_share + 1, 4, std::max(1u, std::thread::hardware_concurrency())});
  std::vector<std::thread> helpers;
  const size_t share = (count + threads - 1) / threads;
  size_t left_from = count;  // the shares no helper could take are done here
  for (size_t k = 1; k < threads; ++k) {
    const size_t from = std::min(count, k * share);
    try {
      helpers.emplace_back(work, from, std::min(count, from + share));
    } catch (const std::system_error&) {
      left_from = from;
      break;
    }
  }
  work(0, std::min(share, count));
  work(left_from, count);
  // The shares take no lock but leaves (the link layer's report, the trace): they are waited for
  // under the process lock of a rebuild.
  for (std::thread& t : helpers) rt::Join(t, rt::LockRank::kLeaf);
}

std::vector<Entry> ListMessages(const std::string& folder,
                                const std::function<bool(const std::string&)>& skip) {
  std::vector<Entry> out;
  // A mailbox's folder replaced by a link is not listed: its files are no messages of ours.
  const int folder_fd = rt::OpenFolderNoLinks(folder);
  DIR* dir = folder_fd < 0 ? nullptr : ::fdopendir(folder_fd);
  if (!dir) {
    if (folder_fd >= 0) ::close(folder_fd);
    return out;
  }
  const int dfd = ::dirfd(dir);
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (!HasMessageExtension(name) || rt::IsDurableTempName(name)) continue;
    if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
    names.emplace_back(name);
  }
  // The entries of a large folder are asked for on a few threads at once: each is a system call
  // of its own, and they make most of a start's check of a large mailbox.
  std::vector<FileInfo> infos(names.size());
  auto describe = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      struct stat st;
      if (rt::StatAtNoLinks(dfd, names[i], st) != 0 || !S_ISREG(st.st_mode))
        continue;
      infos[i] = FromStat(names[i], int64_t(st.st_size), MtimeMs(st));
    }
  };
  InShares(names.size(), 8192, describe);
  ::closedir(dir);
  out.reserve(names.size());
  std::string path = folder + "/";
  const size_t prefix = path.size();
  for (size_t i = 0; i < names.size(); ++i) {
    if (!infos[i].found) continue;
    if (skip) {
      path.resize(prefix);
      path += names[i];
      if (skip(path)) continue;
    }
    out.push_back(Entry{std::move(names[i]), std::move(infos[i])});
  }
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

int RemoveTempFiles(const std::string& folder, int64_t min_age_ms) {
  const int64_t now = rt::GetClock().UnixMs();
  return rt::RemoveDurableTemps(folder, [&](std::string_view, int64_t mtime_ms) {
    return min_age_ms < 0 || now - mtime_ms >= min_age_ms;
  });
}

int EnsureFolder(const std::string& folder, bool& made) {
  made = false;
  struct stat st;
  if (const int looked = rt::StatNoLinks(folder, st); looked != 0 && looked != ENOENT) {
    return looked;  // a link on the way: refused and reported
  } else if (looked == 0) {
    if (!S_ISLNK(st.st_mode)) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    // A link is refused (and reported) on the way, as every write there is (rt/safe_path.h).
    const int fd = rt::OpenFolderNoLinks(folder);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
  }
  const std::string parent = rt::FolderOf(folder);
  if (rt::StatNoLinks(parent, st) != 0) {
    bool parent_made = false;
    if (int e = EnsureFolder(parent, parent_made)) return e;
  }
  if (int e = rt::MakeFolderNoLinks(folder, 0700)) return e == EEXIST ? 0 : e;
  made = true;
  return rt::SyncFolder(parent);
}

bool IsFileIn(std::string_view path, std::string_view folder) {
  if (folder.empty() || !path.starts_with(folder) || path.size() <= folder.size() + 1 ||
      path[folder.size()] != '/')
    return false;
  const std::string_view name = path.substr(folder.size() + 1);
  return name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

bool IsStoreFile(std::string_view path) {
  if (IsFileIn(path, DataFile("OutBox"))) return true;
  const std::string boxes = DataFile("MailBoxes");
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return false;
  return IsFileIn(path.substr(0, slash), boxes) && IsFileIn(path, path.substr(0, slash));
}

}  // namespace core::mail_files
