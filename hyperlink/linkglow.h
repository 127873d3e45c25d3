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
#include <optional>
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
  // A row of the link item queue: one link on a control, or on a column of a list.
  struct Item {
    int control = 0;
    std::string url;             // blank: the control's text is opened
    int32_t normal = 0;          // link colour (0xBBGGRR); 0: the control's own
    int32_t bright = 0;          // colour while the pointer is over the link; 0: the control's own
    int32_t inactive_color = 0;  // the control's colour when the link was added
    int32_t style = 0;           // list column: the column's list style (the highlight is +1)
    int column = 0;              // list column: its number; 0 for other controls
    bool underline = false;
    int32_t use_event = 0;       // the event that opens the link; 0 or 1: Accepted
    bool working = false;        // the pointer is over the link
    bool hand_cursor = false;    // list column: a hand pointer over the column
    int32_t normal_style = 0;    // font style of the link (400 regular, 0x2000 underline)
    int32_t bright_style = 0;    // font style while the pointer is over it
    bool active = true;          // inactive: shown in inactive_color, disabled, opens nothing
    int32_t use_std_action = 0;  // entry: the key alerted on it that opens the link
  };
  // A row of the column tracker: a list column's format string as saved.
  struct ColumnRow {
    int control = 0;
    std::string format;
    int column = 0;
  };

  std::string HANDCURSORTOUSE;  // cursor of link controls ("~hand2.cur")
  std::string URLTORUN;         // the address Run opens
  std::string LISTURL;          // the last address GetItemURL built
  std::string OPENPROGRAM;      // what GetOpenProgram found
  int32_t HANDCURSOR = 0;       // the event hover tracking works on
  uint8_t INITED = 0;
  uint8_t DEBUGSET = 0;  // 1 once "/LGDebug" was looked up
  uint8_t DEBUGON = 0;   // 1 when it is on the command line
  uint8_t CHECKURLS = 0;        // 1: Refresh disables links that nothing opens
  uint8_t ENCODEEMAILS = 0;     // 1: Run percent-encodes mail addresses (MakeEmailURLSafe)
  int32_t LASTFIELDSELECTED = 0;

  virtual ~LinkglowClass() = default;

  // Takes the window whose controls become links and the event of hover tracking.
  virtual void Init(rt::Window* window, int32_t hover_event);
  // Adds a link. On a list the second argument is the column's number and `style` the list
  // style of the column (negative: a hand pointer over it); on any other control it is the
  // address (blank: the control's text), a given colour becomes the control's, and `style`'s
  // bit 0 underlines while the rest is the event that opens the link. `std_action` on an entry
  // is the key (1 the left button) that opens it.
  virtual void AddItem(int control, std::string_view column_or_url = "",
                       std::optional<int32_t> normal = {}, std::optional<int32_t> bright = {},
                       std::optional<int32_t> style = {}, int32_t std_action = 0);
  // Adds a link on a text control (prompt, string, link) with its colours and font styles;
  // other controls get none.
  virtual void AddControl(int control, std::string_view url = "",
                          std::optional<int32_t> normal = {}, std::optional<int32_t> bright = {},
                          std::optional<int32_t> normal_style = {},
                          std::optional<int32_t> bright_style = {});
  // Replaces a link's address; an empty one clears it.
  virtual void SetURL(int control, std::string_view url = "");
  // Re-reads the address of one link (0: every link) and applies its look.
  virtual void Refresh(int control = 0);
  // Applies the look of a control's links: colours and styles, normal or highlighted, enabled
  // when active; `create` the first time, when the control starts reporting the pointer.
  virtual void SetControlProperties(int control, bool create);
  // Opens URLTORUN (`max_length` > 0 cuts a mail command to that length). Returns 0, or the
  // error number shown to the operator.
  virtual int32_t Run(int32_t max_length);
  // Called for every event of the window: an accepted link opens its address, the pointer
  // coming and going highlights it, and hover tracking runs.
  virtual void TakeEvent();
  // On the hover event given to Init: a highlighted link whose control went away under the
  // pointer (hidden or disabled: the page reports no leaving then) is sent its mouse-out.
  virtual void CheckMouseOver();
  // A list column's hover state changes; the base does nothing.
  virtual void TakeHoverChange(int control, int column, bool working, int32_t style);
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
  // Records the format string of every column of a list (at most 1024). Mode bit 1 empties
  // the tracker first; with bits 0 and 1 clear a column already recorded under its format
  // gets its new number instead of a second row.
  virtual void SaveListFormat(int control, int32_t mode = 0);
  // Follows columns that moved: the link items of a list get their columns' new numbers.
  // With both flags clear the moves come as two byte images of up to 64 LONGs (old and new
  // column numbers; a short image ends the list); otherwise they are found by comparing each
  // column's format with those SaveListFormat recorded. Returns the moves as a text.
  virtual std::string SetColors(int control, std::string_view old_columns,
                                std::string_view new_columns, bool flag_a, bool flag_b);
  // Whether something opens the address, kept in OPENPROGRAM: web and mail addresses open in
  // the operator's browser; nothing else (a file, a program) is opened at all.
  virtual uint8_t GetOpenProgram(std::string_view address);
  // The characters between the first and the second `delimiter`; "" when there are fewer
  // than two.
  virtual std::string GetBetween(std::string_view text, std::string_view delimiter);
  // 0 when the control has no link.
  virtual int32_t SetActive(int control, bool active);
  // With "/LGDebug" on the command line, "Linkglow: " and the text to the trace.
  virtual void Debug(std::string_view text);
  // How this object's links open, in place of the operator's browser (the crash reporter's own
  // process, which has no console).
  void SetOwnOpener(Opener opener) { own_opener_ = std::move(opener); }

  const Item* Find(int control, int column = 0) const;
  const std::vector<ColumnRow>& Tracker() const { return tracker_; }
  rt::Window* Window() const { return window_; }

 protected:
  // Opens one item: its address, or the control's text.
  void OpenItem(const Item& item);

 private:
  static bool ByControlColumn(const Item& a, const Item& b);
  bool Debugging();
  Item* FindMutable(int control, int column);
  void Insert(Item item);
  void HandleItem(Item& item, int32_t event);

  rt::Window* window_ = nullptr;
  std::vector<Item> items_;  // ordered by control, then column
  std::vector<ColumnRow> tracker_;
  int last_list_column_ = 0;  // the column the last press on a list fell in
  Opener own_opener_;
};

// The length of the longest start of `s` of at most `n` bytes that does not end inside a "%XX"
// escape.
size_t EscapeSafeLength(std::string_view s, size_t n);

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
