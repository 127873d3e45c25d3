// The program's own pictures: each name its windows and tray icon use has a drawing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"

namespace {

TEST(ConsolePictures, EachNameTheProgramUsesHasADrawing) {
  std::vector<std::string> names = {"~DevevUdizevXP.ico",
                                    "~DevevUdizevConnectedXP.ico",
                                    "~DevevUdizevBusyXP.ico",
                                    "~TKCompany.jpg",
                                    "~TKMain.jpg",
                                    "~TKTitle.jpg",
                                    "~z_menu_exit.ico",
                                    "~z_menu_show.ico",
                                    "~z_menu_hide.ico",
                                    "~z_menu_sync.ico",
                                    "~Sad.ico",
                                    "~Happy.ico",
                                    "~z_d_trash.ico",
                                    "~z_d_outbox.ico",
                                    "~z_Time.ico",
                                    "~z_Options.ico",
                                    "~z_Domains.ico",
                                    "~z_MailBox.ico",
                                    "~z_Alias.ico",
                                    "~devevudizevxp.ICO"};
  for (const char* kind : {"d", "c"})
    for (const char* colour :
         {"blue", "lightblue", "grey", "green", "yellow", "orange", "red", "magenta", "purple"})
      names.push_back(std::string("~z_") + kind + "_" + colour + ".ico");
  for (const std::string& name : names) {
    auto p = console::ProgramPicture(name);
    ASSERT_TRUE(p) << name;
    EXPECT_EQ(p->type, "image/svg+xml") << name;
    EXPECT_TRUE(p->data.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\"")) << name;
    EXPECT_TRUE(p->data.ends_with("</svg>\n") || p->data.ends_with("</svg>")) << name;
  }
  for (const char* other : {"~SERVER.ICO", "~z_d_pink.ico", "~z_x_blue.ico", "", "~", "."})
    EXPECT_FALSE(console::ProgramPicture(other)) << other;
}

}  // namespace
