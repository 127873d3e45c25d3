// The program's help pages, which the console serves: one for each window (its procedure's name
// in lower case), sections "page-N" for the pages of a window's sheet, the contents and a page
// about the program. They open in the operator's browser.
#pragma once

#include <string>
#include <string_view>

namespace ui {

// The address of a window's help page, at the section of page `page` of its sheet (0: the top);
// "" when there is no help to be had (the program runs without its console).
std::string HelpPageAddress(std::string_view procedure, int page = 0);
// Opens it in the operator's browser, or says why it cannot.
void OpenHelpPage(std::string_view procedure, int page = 0);

}  // namespace ui
