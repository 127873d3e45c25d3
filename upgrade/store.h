// The upgrade store ("Upg.Tps"): one record per (label, version) of a table file that any run
// has registered, with the layout image (layout_image.h) of that version. Records are added,
// never changed. A registration of a layout the store knows compares it with the stored one:
// a changed declaration under an unchanged version is message M1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rt/table.h"

namespace upgrade {

// The store's folder: key "Path" of [Shiftwell] in the library INI file, else the folder set
// here (the program's data folder), else the program's folder.
void SetStoreFolder(std::string folder);
std::string StorePath();

// Registers a table file's declaration for this run under its prefix, once per prefix (false
// when the prefix was registered already): stores the layout of (label, version) when the store
// lacks it, else compares (unless "/LoadFast"). Store problems and a changed layout are shown as
// stop messages (M2, M10, M14, M1); only a store that cannot be opened leaves the file
// unregistered.
bool ds_UsingFile(const rt::TableDef& def, std::string_view file, int16_t version,
                  std::string_view label, std::string_view prefix);

// The layout image stored for (label, version); nullopt when none (or the store cannot be read).
std::optional<std::string> StoredImage(std::string_view label, int16_t version);
// The layouts the store holds under a prefix (compared in upper case), in ascending order of
// version; nullopt, after message M2, when the store cannot be opened.
struct StoredLayout {
  int16_t version = 0;
  std::string label;
  std::string image;
};
std::optional<std::vector<StoredLayout>> StoredLayouts(std::string_view prefix);

// Whether a current image differs from a stored one as the registration compares them: not at
// all when exactly one of them has the marker of the current form; the stretch from the stored
// image's second zero byte up to its third is never compared; SQL drivers' option texts and
// memory tables are skipped.
bool LayoutChanged(std::string_view stored, std::string_view current);

}  // namespace upgrade
