#include "server/window/accessory_versions.h"

#include <gtest/gtest.h>

namespace server {
namespace {

TEST(AccessoryVersions, TheProgramsLibrariesAreRecentEnough) {
  EXPECT_EQ(AccessoryShortfall(ProgramAccessories(), 3.33), "");
  EXPECT_EQ(AccessoryWarning("", "http://x"), "");
}

// An old built library gives its line; the window-message DLL is asked only when the built
// library passed, and gives the DLL's own line.
TEST(AccessoryVersions, EachShortfallGivesOneLine) {
  std::vector<Accessory> a = ProgramAccessories();
  EXPECT_EQ(AccessoryShortfall(a, 3.30), "Hookwise (DLL) v3.33\r\n");
  a[0].built = "3.90q";
  a[5].built = "3.32";
  EXPECT_EQ(AccessoryShortfall(a, 3.30), "Wirelace v3.90r\r\nHookwise v3.33\r\n");
  const std::string w = AccessoryWarning(AccessoryShortfall(a, 3.33), "http://example.org/");
  EXPECT_EQ(w.rfind("Tarnbeck Devev Udizev has been compiled with old versions of Tarnbeck "
                    "accessories.\r\nThe following are the minimum requirements:\r\nWirelace",
                    0),
            0u);
  EXPECT_NE(w.find("http://example.org/"), std::string::npos);
}

}  // namespace
}  // namespace server
