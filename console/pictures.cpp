// The program's own pictures: drawings in console/pictures/ (built in), and the mailbox list's
// twenty icons, which differ only in colour and are drawn here.
#include <cctype>
#include <string_view>
#include <utility>

#include "console/assets.h"
#include "console/console.h"

namespace console {

namespace {

// "~DevevUdizevXP.ico" -> "devevudizevxp": what the drawings are filed under.
std::string Key(std::string_view name) {
  if (!name.empty() && name.front() == '~') name.remove_prefix(1);
  if (const size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  std::string key;
  for (char c : name) key += char(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

// Pictures drawn as another: the main window's own logo is the product's icon, the message
// window's faces are the sad and happy pictures.
constexpr std::pair<std::string_view, std::string_view> kSame[] = {
    {"tkmain", "devevudizevxp"}, {"zz_frown", "sad"}, {"zz_smile", "happy"}};

struct Colour {
  std::string_view name, fill, edge;
};
// In the order of the list's icon numbers.
constexpr Colour kColours[] = {
    {"blue", "#3b7ddd", "#1f4f9c"},   {"lightblue", "#7cc0f0", "#3b86c0"},
    {"grey", "#a4acb6", "#68717c"},   {"green", "#4caf62", "#2d7a3e"},
    {"yellow", "#f2cf3a", "#a88810"}, {"orange", "#f29a3a", "#b3621a"},
    {"red", "#e0524a", "#a12b25"},    {"magenta", "#d65bc2", "#96307f"},
    {"purple", "#8a63d2", "#5b3a9a"},
};

// "z_d_<colour>" is a letter tray, "z_c_<colour>" an envelope.
std::optional<std::string> MailboxIcon(std::string_view key) {
  const bool tray = key.starts_with("z_d_");
  if (!tray && !key.starts_with("z_c_")) return std::nullopt;
  key.remove_prefix(4);
  for (const Colour& c : kColours) {
    if (c.name != key) continue;
    const std::string paint =
        "fill=\"" + std::string(c.fill) + "\" stroke=\"" + std::string(c.edge) + "\"";
    const std::string shape =
        tray ? "<path d=\"M1.5 8.5 3.6 3.5h8.8l2.1 5v4.5a1 1 0 0 1-1 1h-11a1 1 0 0 1-1-1Z\" " +
                   paint +
                   "/><path d=\"M1.8 8.5h3.4l1 2h3.6l1-2h3.4\" fill=\"none\" stroke=\"#fff\" "
                   "stroke-width=\"1.1\" stroke-linejoin=\"round\"/>"
             : "<rect x=\"1.5\" y=\"3.5\" width=\"13\" height=\"9.5\" rx=\"1.2\" " + paint +
                   "/><path d=\"M2 4.2 8 9l6-4.8\" fill=\"none\" stroke=\"#fff\" "
                   "stroke-width=\"1.1\" stroke-linejoin=\"round\"/>";
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\">" + shape + "</svg>";
  }
  return std::nullopt;
}

}  // namespace

std::optional<Picture> ProgramPicture(const std::string& name) {
  std::string key = Key(name);
  for (const auto& [alias, drawing] : kSame)
    if (key == alias) key = drawing;
  if (auto icon = MailboxIcon(key)) return Picture{"image/svg+xml", *icon};
  const std::string path = "/" + key + ".svg";
  for (size_t i = 0; i < detail::kPictureCount; ++i) {
    const Asset& a = detail::kPictures[i];
    if (a.path == path) return Picture{std::string(a.type), std::string(a.data)};
  }
  return std::nullopt;
}

}  // namespace console
