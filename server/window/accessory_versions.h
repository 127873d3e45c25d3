// The check, once at start, that the libraries the program is built with are recent enough:
// each library's built version against its minimum, and the window-message library's run-time
// version as well. A shortfall only warns; start-up goes on.
#pragma once

#include <string>
#include <vector>

namespace server {

struct Accessory {
  std::string name;     // "Wirelace v"
  std::string built;    // the version the program is built with
  std::string minimum;  // compared as text, as the versions are written ("3.90r" < "3.90s")
};

// The program's libraries, in the order they are checked.
std::vector<Accessory> ProgramAccessories();
// The lines of the libraries below their minimum (name, minimum, CR LF), at most 512
// characters; the DLL's run-time version is compared only when the built one passed.
std::string AccessoryShortfall(const std::vector<Accessory>& accessories, double dll_version);
// The warning's whole text, or "" when nothing falls short.
std::string AccessoryWarning(const std::string& shortfall, const std::string& download_url);

}  // namespace server
