// Addresses the program opens for the operator: in the operator's own browser, never on the
// server. A window asks; the console's page of the desk that asked (rt::CurrentDesk) takes the
// address once and opens it in a new tab. Only web and mail addresses are opened: anything else
// (a file, a program, a script address) is refused, so that nothing a peer or a console user
// wrote into a link starts anything.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rt {

constexpr size_t kMaxBrowserAddress = 4096;
constexpr size_t kMaxBrowserQueue = 16;  // addresses waiting per desk; the oldest goes first

// Whether the address is one the browser may be asked to open: "http:", "https:" or "mailto:"
// (any case), with no control characters, at most kMaxBrowserAddress bytes.
bool BrowserAddress(std::string_view url);
// An address as a browser's address bar takes it: one with a scheme ("x://", "mailto:",
// "javascript:") stands as it is, anything else ("www.example.org", "127.0.0.1:8080/a") is a
// web address and gets "http://". Blanks around it go.
std::string BrowserTarget(std::string_view address);
// Queues the address for the calling thread's desk (the program's own thread: the first desk
// that asks).
// 0, or EINVAL for an address BrowserAddress refuses, ENOENT when no console is attached
// (nobody could open it).
int OpenInBrowser(std::string_view url);
// Grows with each address queued (the console tells the page).
int64_t BrowserOpenSerial();
// The addresses queued for `desk` (and for every desk), oldest first, taken once.
std::vector<std::string> TakeBrowserOpens(int desk);

}  // namespace rt
