// The SMTP dialogue of one connection: command lines and message data, answered in order.
// Internal to the SMTP server; the handlers live in smtp_cmd_*.cpp and smtp_data.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/smtp/smtp_server.h"
#include "server/smtp/smtp_session.h"

namespace server {

// Longest command line (CR LF excluded); a longer one ends the connection.
constexpr size_t kMaxLine = 16384;
// Input a connection may send ahead while it waits: for its message to be stored, or for the
// replies it has not read to drain.
constexpr size_t kMaxPendingWhileWaiting = 65536;
// Bytes of replies a connection's send queue may hold before its commands wait.
constexpr int64_t kSendWindow = 65536;
// Longest address of MAIL or RCPT (a path of RFC 5321).
constexpr size_t kMaxAddress = 256;
// Longest base64 answer of AUTH LOGIN (what decodes into 1026 bytes).
constexpr size_t kMaxAuthLine = 1368;
// Counted commands that end a connection.
constexpr int32_t kBadCommandLimit = 20;

// The argument of a command line from a 1-based position: blanks trimmed, then one leading "<"
// and one trailing ">" removed (unless `angles` is false).
std::string GetCommandArgument(std::string_view line, size_t from, bool angles = true);
// True when a command argument holds a byte that must never reach a header, the envelope or a
// log: a control byte (TAB, ESC, DEL ...) anywhere, a byte above 0x7E outside a quoted local
// part, or (`path`) an angle bracket outside one.
bool HasBadByte(std::string_view text, bool path);
// The HELO name as the Received header may show it: a domain or an address literal; anything
// else becomes "unknown" (the caller's address follows it in the header anyway).
std::string ReceivedHeloName(std::string_view helo);

// The options a command reads, copied under the lock once per command line.
struct SMTPCommandOptions {
  int32_t smtp_auth = 0;
  int32_t allow_empty_from = 1;
  int32_t ip_auto_block = 0;
  std::string app_name;
  std::string content_failed_message;
};

// What a command did to its connection's row: the row stays (Go) or is marked to close
// (Closed). A handler never erases its row: the command loop that called it stops at Closed and
// closes and erases the row once it is out of the loop (SMTPServer::Consume).
enum class [[nodiscard]] SMTPNext{Go, Closed};

// Which thread may answer a line: the connection's I/O thread, or only the server's own (a
// command that waits for a password check or calls the host).
enum class SMTPThread { Io, Server };

class SMTPDialogue {
 public:
  SMTPDialogue(SMTPServer& s, SMTPConnectionQueue& r) : s_(s), r_(r) {}

  // Handles one command line (CR LF included) of a row that is not closing.
  SMTPNext Line(std::string_view line);
  // Where a line of the row goes: what answers it and on which thread. The one place that
  // decides; without a line, what the row's state alone decides for whatever line comes next
  // (an AUTH exchange's answer is the server thread's).
  enum class Handler { AuthAnswer, Usage, Unknown, Command };
  struct CommandRow;
  struct Route {
    Handler handler;
    SMTPThread thread;
    const CommandRow* row = nullptr;  // for Handler::Command
  };
  static Route RouteOf(const SMTPConnectionQueue& r, std::optional<std::string_view> line);
  // Takes message data (state 1009) up to and including the end marker; returns the bytes
  // taken. At the end the message goes to be stored.
  size_t DataBytes(std::string_view in);

 private:
  // The row of a command word, nullptr for an unknown one.
  static const CommandRow* FindCommand(std::string_view word);
  static std::string CommandWord(std::string_view line);
  SMTPNext Dispatch(std::string_view line);
  // The command table's route of a line, whatever the row's state.
  static Route CommandRoute(std::string_view line);
  SMTPNext Run(const Route& route, std::string_view line);
  SMTPNext Helo(std::string_view line, bool extended);
  SMTPNext Auth(std::string_view line);
  SMTPNext AuthAnswer(std::string_view line);
  // Whether the caller may try a password now: not while the IP rules block its address nor
  // while the password guard refuses it. Empty when it may; else the refusal was answered and
  // the value is what the command handler returns.
  std::optional<SMTPNext> PasswordRefusal();
  SMTPNext Admin(std::string_view line);
  SMTPNext Mail(std::string_view line);
  SMTPNext Rcpt(std::string_view line);
  SMTPNext DataCommand();
  SMTPNext Rset();
  SMTPNext Quit();

  // Moves to a state; a change of state clears the count of bad commands.
  void SetStatus(int32_t status);
  // Counts a bad command; Closed when the limit ends the connection.
  SMTPNext Count();
  // Marks the row to be closed (gracefully, after the replies, or aborted) once the command
  // loop is out.
  SMTPNext Close(SMTPClose how);
  void Reply(std::string_view text) { s_.Reply(r_, text); }
  void Log(std::string_view text, int32_t kind) { s_.Log(text, kind, r_); }
  // Replies, then marks the row to be closed gracefully.
  SMTPNext ReplyAndClose(std::string_view text);
  void AppendData(std::string_view bytes);
  // Past spool_above, moves DATA's whole lines on into the spool (the last bytes stay, for the
  // end marker's seam).
  void SpoolLines();
  void EndOfData();

  SMTPServer& s_;
  SMTPConnectionQueue& r_;
  SMTPCommandOptions opt_;  // filled by Line
};

}  // namespace server
