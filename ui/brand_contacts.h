// The maker's contact lines that several windows show: web address, mail address, telephone and
// fax, each a prompt with its value.
#pragma once

#include <string>

#include "rt/window.h"

namespace ui {

// Declares the four lines from (x, y), one below the other, each value `value_w` wide, the web
// address and the mail address as links (the web link named `web_use`, the mail link "?EMAILINFO").
// A blank value is declared hidden with its prompt and takes no line, rather than showing a label
// with nothing beside it. Returns the number of lines shown.
int DeclareBrandContacts(rt::Window& w, int parent, int x, int y, int value_w,
                         const std::string& web_use);

}  // namespace ui
