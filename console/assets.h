// The page's files (console/web/), built into the program so that it needs no files at run
// time, and the stand-in picture for images the program has no file for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace console {

struct Asset {
  std::string_view path;  // "/console.js"
  std::string_view type;  // its Content-Type
  std::string_view data;
};

// The file served at `path`, or null.
const Asset* FindAsset(std::string_view path);
// The help page (or its style sheet) served at "/help" + `path`, or null.
const Asset* FindHelpPage(std::string_view path);

// An SVG that stands for the picture `name`: a framed tile with the name's first letters
// (its root has class="placeholder").
std::string PlaceholderImage(std::string_view name);

namespace detail {
// Written at build time by embed.cmake: the page from console/web/, the pictures from
// console/pictures/.
extern const Asset kAssets[];
extern const size_t kAssetCount;
extern const Asset kPictures[];
extern const size_t kPictureCount;
extern const Asset kHelpPages[];  // console/help/
extern const size_t kHelpPageCount;
}  // namespace detail

}  // namespace console
