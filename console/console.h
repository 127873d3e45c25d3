// The web console: the program's windows in a browser, in place of the desktop's windows and
// tray. An HTTP server on 127.0.0.1 serves one page that draws every open window from its
// model (rt/window.h), shows message boxes and pop-up menus (rt/prompt.h) and the tray icon,
// and sends the operator's input back as events posted to the windows' threads.
//
// Only the browser that presents the token printed at start is admitted (see gate.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "rt/switches.h"

namespace console {

constexpr int kDefaultPort = 8025;
constexpr int64_t kMinQuietS = 3, kMaxQuietS = 24 * 3600;

struct Options {
  int port = kDefaultPort;      // 0: any free port (the address line tells which)
  std::string token;            // empty: a random one
  // The data folder's secret, kept with the token: what tells a page of this folder that its
  // program came back with a new token (gate.h). Empty: one of this run only.
  std::string folder;
  int64_t poll_ms = 25000;      // the longest a request for news waits before it answers
  // A session whose page has asked nothing this long ends, and the windows and boxes its
  // operator opened close. A request for news waits a third of it at most, so that an open
  // page asks several times within it.
  int64_t quiet_ms = 90000;
  size_t max_body = 64 * 1024;  // bytes of a request body
  int64_t request_ms = 10000;   // from a connection's accept to its whole request; cut after
  int64_t write_ms = 10000;     // from an answer's first byte to its last; cut after
};

// A picture for image controls and the tray badge, by the name the program uses.
struct Picture {
  std::string type;  // Content-Type
  std::string data;
};
using PictureSource = std::function<std::optional<Picture>(const std::string& name)>;

class Console {
 public:
  Console();
  ~Console();  // stops it
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Listens on 127.0.0.1 and serves on threads of its own. While it serves, message boxes wait
  // for the operator and the tray icon has a host. False (see Error()) when it cannot listen.
  bool Start(const Options& options);
  // Stops serving: waiting requests end, boxes nobody can answer now take their defaults.
  void Stop();
  bool Running() const;
  // Requests for news waiting now for a change.
  int WaitingRequests() const;

  int Port() const;
  const std::string& Token() const;
  // "http://127.0.0.1:PORT/?token=TOKEN": what the operator opens.
  std::string Address() const;
  const std::string& Error() const;

  // Where pictures come from; without one (or when it has none) a placeholder is drawn.
  void SetPictureSource(PictureSource source);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The program's own pictures, by the names its windows and tray icon use ("~DevevUdizevXP.ico";
// case and file type do not matter); nullopt for a name it has none for.
std::optional<Picture> ProgramPicture(const std::string& name);

// The console as the switches ask: nullopt with "/noconsole" or a bad "/console=PORT" or
// "/consolequiet=SECONDS" (then `error` says why); "/console=PORT" chooses the port, default
// kDefaultPort; "/consolequiet=SECONDS" (kMinQuietS to kMaxQuietS) how long a session whose
// page asks nothing lasts.
std::optional<Options> OptionsFromSwitches(const rt::Switches& switches, std::string* error);

// The token kept in `file` (owner-only), so that the console's address stays the same across
// starts; a new one is made (and kept) when the file holds none or `renew` asks. "" when no
// token can be kept there (a new token then serves this run only). The file's second line is
// the data folder's secret (Options::folder), put in `folder`: made once, and kept when a new
// token is made; "" when it cannot be kept.
std::string KeptToken(const std::string& file, bool renew, std::string* folder = nullptr);

// Starts `console` as the switches ask. Writes one line with the address and token to
// standard output and the trace, or why it did not start to standard error and the trace.
// With `token_file`, the token is the one kept there ("/newtoken" makes a new one). True when
// it serves.
bool StartFromSwitches(Console& console, const rt::Switches& switches,
                       const std::string& token_file = "");

}  // namespace console
