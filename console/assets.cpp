#include "console/assets.h"

#include <cctype>

namespace console {

const Asset* FindAsset(std::string_view path) {
  if (path == "/") path = "/index.html";
  for (size_t i = 0; i < detail::kAssetCount; ++i)
    if (detail::kAssets[i].path == path) return &detail::kAssets[i];
  return nullptr;
}

const Asset* FindHelpPage(std::string_view path) {
  for (size_t i = 0; i < detail::kHelpPageCount; ++i)
    if (detail::kHelpPages[i].path == path) return &detail::kHelpPages[i];
  return nullptr;
}

std::string PlaceholderImage(std::string_view name) {
  // "~SERVER.ICO" shows "SE": the letters and digits of the name, two at most.
  std::string letters;
  for (char c : name) {
    if (letters.size() == 2) break;
    if (std::isalnum(static_cast<unsigned char>(c)))
      letters += char(std::toupper(static_cast<unsigned char>(c)));
  }
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"placeholder\" viewBox=\"0 0 32 32\">"
         "<rect x=\"1\" y=\"1\" width=\"30\" height=\"30\" rx=\"5\" fill=\"#dfe7f1\" "
         "stroke=\"#7d93ad\" stroke-width=\"1.5\"/>"
         "<text x=\"16\" y=\"21\" text-anchor=\"middle\" font-family=\"sans-serif\" "
         "font-size=\"13\" font-weight=\"bold\" fill=\"#3d5a7a\">" +
         letters + "</text></svg>";
}

}  // namespace console
