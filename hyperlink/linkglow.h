// The hyperlink class: controls of a window that open a web address in the browser or a mail
// address in the mail program when they are clicked.
//
// On this platform the console draws link controls (colour, underline, hover, hand cursor), so
// the class keeps only what decides what a click opens: one item per control with its address
// and whether it is active. Addresses open in the operator's browser (rt::OpenInBrowser): only
// web and mail addresses, and nothing is started on the server.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace rt {
class Window;
}

namespace hyperlink {

// The hyperlink library's version, as the program checks its accessories.
constexpr const char* kLinkglowVersion = "1.96";

// Link colours the windows pass.
constexpr int32_t kBlue = 16711680;

// How an address is opened: 0, or an errno.
using Opener = std::function<int(const std::string& command)>;

class LinkglowClass {
 public:
  struct Item {
    int control = 0;
    std::string url;  // blank: the control's text is opened
    int32_t normal = 0;
    int32_t bright = 0;
    bool active = true;
  };

  std::string HANDCURSORTOUSE;  // cursor of link controls ("~hand2.cur")
  std::string URLTORUN;         // the address Run opens
  std::string LISTURL;          // the last address GetItemURL built
  std::string OPENPROGRAM;      // what GetOpenProgram found
  int32_t HANDCURSOR = 0;       // the event hover tracking works on
  uint8_t INITED = 0;
  uint8_t ENCODEEMAILS = 0;     // 1: Run percent-encodes mail addresses (MakeEmailURLSafe)

  virtual ~LinkglowClass() = default;

  // Takes the window whose controls become links and the event of hover tracking.
  virtual void Init(rt::Window* window, int32_t hover_event);
  // Adds a link on a control with an address (blank: the control's text) and colours.
  virtual void AddItem(int control, std::string_view url = "", int32_t normal = 0,
                       int32_t bright = 0);
  // Replaces a link's address; an empty one clears it.
  virtual void SetURL(int control, std::string_view url = "");
  // Applies the state of one link (0: every link) to its control: an inactive link is disabled.
  virtual void Refresh(int control = 0);
  // Opens URLTORUN (`max_length` > 0 cuts a mail command to that length). Returns 0, or the
  // error number shown to the operator.
  virtual int32_t Run(int32_t max_length);
  // Called for every event of the window: an accepted link opens its address.
  virtual void TakeEvent();
  // The address of a list cell; windows of this program have none.
  virtual std::string GetItemURL(int control);
  // A mail address with its owner's name for a control with a link ("First Last" <address>,
  // quoted), the address as it is when it holds no "@" or `plain` is set, "" for a control
  // without a link. Kept in LISTURL.
  virtual std::string GetItemURL(std::string_view address, std::string_view first,
                                 std::string_view last, int control, bool plain,
                                 bool no_last_name);
  // An address wrapped for a page: mode 0 an HTML link (a text that holds one stays as it is),
  // mode 1 in double quotes, any other mode bare; "mailto:" or "http://" put in front where
  // the address has neither.
  virtual std::string MakeLinks(std::string_view text, std::string_view unused, int32_t mode);
  // Whether something opens the address, kept in OPENPROGRAM: web and mail addresses open in
  // the operator's browser; nothing else (a file, a program) is opened at all.
  virtual uint8_t GetOpenProgram(std::string_view address);
  // The characters between the first and the second `delimiter`; "" when there are fewer
  // than two.
  virtual std::string GetBetween(std::string_view text, std::string_view delimiter);
  // 0 when the control has no link.
  virtual int32_t SetActive(int control, bool active);
  // How this object's links open, in place of the operator's browser (the crash reporter's own
  // process, which has no console).
  void SetOwnOpener(Opener opener) { own_opener_ = std::move(opener); }

  const Item* Find(int control) const;
  rt::Window* Window() const { return window_; }

 protected:
  // Opens one item: its address, or the control's text.
  void OpenItem(const Item& item);

 private:
  rt::Window* window_ = nullptr;
  std::vector<Item> items_;  // ordered by control
  Opener own_opener_;
};

// The command Run gives the opener for an address: "mailto:" in front of a mail address that
// has none (percent-encoded with `encode`); `max_length` > 0 cuts a mail command, never inside
// a "%" escape. Empty when there is nothing to open.
std::string LinkCommand(std::string_view url, int32_t max_length = 0, bool encode = false);
// A mail address made safe for a mail program: from "&body=" on (or from the start), blanks
// and control characters, ";", "<", ">", a "%" that starts no escape and a "?" or "&" that
// starts no field (body, subject, cc, bcc) become "%XX", and bytes above 127 too; at most 4095
// characters, never cut inside an escape; surrounding double quotes go.
std::string MakeEmailURLSafe(std::string_view address);

// Every link of the process opens through this one when it is set (tests): 0, or an errno.
void SetOpener(Opener opener);  // an empty one restores each link's own way

}  // namespace hyperlink
