// Dialogue transcripts of the SMTP and POP3 tests: one format, one runner.
//
//   "C: text"       a command line; consecutive ones go out in one write, as a pipelining client
//                   sends them. "\r", "\n", "\0" and "\\" in it stand for those bytes.
//   "S: text"       the exact reply line expected next (without its CR LF)
//   "S~ regex"      a reply line that matches the whole regex
//   "= closed"      the server ends the connection, and nothing came before the close
//   "= set NAME N"  an option set before the connection opens (the caller's Set knows its names)
//   "= logged T"    after the dialogue, a log line contains T; "= not logged T": none does
//   "#"             a comment; blank lines are skipped
// {FULLNAME} in S: and S~ lines stands for the product's full name. Any other line fails.
// A transcript that does not end with "= closed" ends the client's sending at its end; the
// server must then close without a further byte, so a reply the transcript did not expect (a
// doubled one among them) fails wherever it comes.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace servertest {

struct TranscriptPeer {
  std::function<void(std::string_view)> send;    // bytes to the server
  std::function<std::string()> line;             // the next reply line; "<closed>", "<timeout>"
  // Waits (bounded) for the server to close; true when it did. `rest` gets every byte that came
  // and was not taken by `line`.
  std::function<bool(std::string& rest)> closed;
  std::function<void()> endInput;                // ends the client's sending
  std::function<bool(std::string_view)> logged;  // whether a log line contains the text
};

// The names (without ".txt") of a folder's transcripts, sorted.
std::vector<std::string> TranscriptNames(const std::string& folder);
// A transcript file's text ("" and a test failure when it cannot be read).
std::string ReadTranscript(const std::string& folder, const std::string& name);
// Its "= set" lines: (name, value), in order.
std::vector<std::pair<std::string, std::string>> TranscriptSettings(std::string_view text);
// Runs the dialogue of a transcript on a connection whose greeting has not been read; `where`
// names it in failures.
void RunTranscript(std::string_view text, const std::string& where, const TranscriptPeer& peer);

}  // namespace servertest
