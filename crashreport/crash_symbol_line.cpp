#include "crashreport/crash_symbol_line.h"

#include <algorithm>

namespace crashreport {
namespace {

// This file's path as the compiler was given it; the source tree is what comes before the
// folder and name below.
constexpr std::string_view kThisFile = __FILE__;
constexpr std::string_view kInTree = "crashreport/crash_symbol_line.cpp";
static_assert(kThisFile.ends_with(kInTree), "the source root is found from this file's place");

constexpr std::string_view kCut = "...";
// A procedure is shortened to this length before any path is.
constexpr size_t kMinProc = 40;

// `s` cut to `len` characters, keeping its head (and marking the cut).
std::string KeepHead(const std::string& s, size_t len) {
  if (s.size() <= len) return s;
  if (len <= kCut.size()) return s.substr(0, len);
  return s.substr(0, len - kCut.size()) + std::string(kCut);
}

// `s` cut to `len` characters, keeping its tail (and marking the cut).
std::string KeepTail(const std::string& s, size_t len) {
  if (s.size() <= len) return s;
  if (len <= kCut.size()) return s.substr(s.size() - len);
  return std::string(kCut) + s.substr(s.size() - (len - kCut.size()));
}

std::string Compose(const std::string (&items)[4], bool short_form) {
  std::string out;
  for (size_t i = 0; i < 4; ++i) {
    out += items[i];
    if (i == 3) break;
    if (!short_form)
      out += "  ";
    else if (items[i].size() < 9)
      out += " \t\t";
    else if (items[i].size() < 19)
      out += " \t";
    else
      out += "  ";
  }
  return out;
}

}  // namespace

std::string_view BuildSourceRoot() {
  return kThisFile.substr(0, kThisFile.size() - kInTree.size());
}

std::string_view FileNameOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string SourceInTree(std::string_view src, std::string_view root) {
  if (!root.empty() && src.size() > root.size() && src.starts_with(root))
    return std::string(src.substr(root.size()));
  if (!src.starts_with("/")) {
    for (;;) {
      if (src.starts_with("./"))
        src.remove_prefix(2);
      else if (src.starts_with("../"))
        src.remove_prefix(3);
      else
        break;
    }
  }
  return std::string(src);
}

std::string FormatSymbolLine(const SymbolLabels& labels, const CodePlace& place, bool short_form,
                             size_t max) {
  const std::string line =
      labels.line + "=" + (place.line > 0 ? std::to_string(place.line) : labels.line_not_found);
  std::string proc = place.proc.empty() ? labels.no_proc : place.proc;
  std::string src = SourceInTree(place.src, BuildSourceRoot());
  std::string module(FileNameOf(place.module));
  auto compose = [&] {
    const std::string items[4] = {line, labels.proc + "=" + proc, labels.src + "=" + src,
                                  labels.module + "=" + module};
    return Compose(items, short_form);
  };
  // What gives way, in turn: the procedure's tail down to a readable head, the source's leading
  // folders, then the rest of the procedure, and last the file names themselves.
  const struct {
    std::string* text;
    size_t keep;
    bool head;
  } steps[] = {
      {&proc, kMinProc, true},
      {&src, FileNameOf(src).size() + 1 + kCut.size(), false},
      {&proc, kCut.size() + 1, true},
      {&src, kCut.size() + 1, false},
      {&module, kCut.size() + 1, false},
  };
  std::string out = compose();
  for (const auto& step : steps) {
    // A shorter item may take a wider padding: a second pass takes that up.
    for (int pass = 0; pass < 2 && out.size() > max; ++pass) {
      std::string& text = *step.text;
      const size_t excess = out.size() - max;
      const size_t len = std::max(step.keep, text.size() > excess ? text.size() - excess : 0);
      if (len >= text.size()) break;
      text = step.head ? KeepHead(text, len) : KeepTail(text, len);
      out = compose();
    }
  }
  if (out.size() > max) out.resize(max);
  return out;
}

std::string NoDebugInfoLine(const SymbolLabels& labels, std::string_view module,
                            std::string_view version, size_t max) {
  const std::string head = labels.debug_info_not_found + ", " + labels.module + "=";
  std::string path(module);
  const size_t fixed = head.size() + version.size();
  if (fixed + path.size() > max && fixed < max) path = KeepTail(path, max - fixed);
  std::string out = head + path + std::string(version);
  if (out.size() > max) out.resize(max);
  return out;
}

}  // namespace crashreport
