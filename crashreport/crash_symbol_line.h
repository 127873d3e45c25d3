// One code address of a report as a line of text: line, procedure, source file and module, laid
// out within a bounded length that keeps the file name and line whatever folder the program and
// its sources lie in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "crashreport/crash_symbols.h"

namespace crashreport {

// The longest text of one code address; the stack dump's "???" lines take less.
constexpr size_t kMaxSymbolText = 255;

// The labels and fallbacks of a symbol text: the reporter's texts of the same names.
struct SymbolLabels {
  std::string line, proc, src, module;
  std::string line_not_found, no_proc, debug_info_not_found;
};

// `src` as a reader finds it in the source tree: relative to `root` (the tree this program was
// built from, "" when unknown) when it lies there; a path relative to the folder it was compiled
// in loses its leading "./" and "../"; any other path stays as it is.
std::string SourceInTree(std::string_view src, std::string_view root);

// The source tree of this program as its build named it (absolute, relative or empty, as the
// compiler was given the sources).
std::string_view BuildSourceRoot();

// The file name of a path (the text after its last '/').
std::string_view FileNameOf(std::string_view path);

// "Line=N  Proc=P  Src=S  Module=M" of at most `max` characters: the source relative to the
// tree, the module by its file name; when it is still too long the procedure is shortened
// first, then the source path loses its leading folders, so that the source file's name and
// the line stay. The short form pads each item for columns.
std::string FormatSymbolLine(const SymbolLabels& labels, const CodePlace& place, bool short_form,
                             size_t max = kMaxSymbolText);

// "no debug info, Module=PATH VERSION" of at most `max` characters: a long path loses its
// leading folders, not its file name or the version.
std::string NoDebugInfoLine(const SymbolLabels& labels, std::string_view module,
                            std::string_view version, size_t max = kMaxSymbolText);

}  // namespace crashreport
