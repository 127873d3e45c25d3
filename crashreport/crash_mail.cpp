#include "crashreport/crash_mail.h"

#include <cerrno>
#include <cctype>
#include <cstdio>

#include "crashreport/crash_reporter.h"
#include "hyperlink/linkglow.h"
#include "rt/clipboard.h"
#include "rt/durable.h"
#include "rt/shell.h"

namespace crashreport {
namespace {

constexpr std::string_view kLineEnd = "%0D%0A";
// The report without its separator line and the line end after it.
constexpr size_t kBodyCut = 1 + 200 + 1;

}  // namespace

std::string UrlEncodeBody(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += kLineEnd;  // a mail's lines end with both
    } else if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') continue;
      out += "%0D";
    } else if (text.compare(i, 6, "&Body=") == 0) {
      out += "&Body=";  // the field a caller starts
      i += 5;
    } else if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += char(c);
    } else {
      // Everything else, so that no mail program reads a character as part of the link.
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", c);
      out += b;
    }
  }
  return out;
}

size_t FindSplitPoint(const std::string& text, size_t length) {
  if (length < kLineEnd.size()) return 0;
  const size_t at = text.rfind(kLineEnd, length - kLineEnd.size());
  return at == std::string::npos ? 0 : at + kLineEnd.size();
}

size_t HardSplitPoint(const std::string& text, size_t length) {
  return hyperlink::EscapeSafeLength(text, length);
}

void qvGPF::SendReport(const std::string& report) {
  DebugLogLine("SendReport, Start");

  const std::string end = TEXTFOREND.Str();
  const std::string subject = "?subject=" + UrlEncodeBody("GPF in " + WINDOWTITLE.Str());
  std::string body = UrlEncodeBody(report.size() > kBodyCut ? report.substr(kBodyCut) : "");
  bool first_link = true;
  auto run = [&](const std::string& link, const std::string& part) {
    DebugLogLine("SendReport, Before ThisLinkglow.Run" + part);
    hyperlink::LinkglowClass linkglow;
    // Sent from the reporter's own process, where no console is: the mail link (made by the
    // program, to the configured support address) goes to the desktop's mail program, started
    // without a shell; only "mailto:" addresses.
    linkglow.SetOwnOpener([](const std::string& command) {
      return command.rfind("mailto:", 0) == 0 ? rt::ShellOpen(command) : EINVAL;
    });
    linkglow.URLTORUN = link;
    linkglow.Run(0);
    DebugLogLine("SendReport, After ThisLinkglow.Run");
    if (DEBUGEMAIL.load() == 1) {
      const std::string file = DEBUGEMAILFILENAME.Str();
      rt::WriteInPlace(file, (first_link ? "" : "\n\n") + link,
                       first_link ? rt::WriteOpen::Replace : rt::WriteOpen::Append);
    }
    first_link = false;
  };

  const std::string head = "mailto:" + EMAILADDRESS.Str() + subject;
  if (body.size() < kMaxMailLink - head.size() && ALWAYSPASTEEMAIL.load() == 0) {
    run(head + "&Body=" + body + std::string(kLineEnd) + "[" + end + "]", "");
  } else if (SPLITEMAIL.load() == 1 && ALWAYSPASTEEMAIL.load() == 0) {
    body += kLineEnd;
    for (int part = 1; !body.empty(); ++part) {
      const std::string part_head =
          EMAILADDRESS.Str() + subject +
          UrlEncodeBody(" [" + TEXTFORPART.Str() + " " + std::to_string(part) + "]");
      const size_t room = kMaxMailLink > part_head.size() ? kMaxMailLink - part_head.size() : 0;
      // After the last line end that fits; a line longer than a part is cut where the part
      // ends (never inside an escape), so that no text is lost.
      size_t cut = FindSplitPoint(body, room);
      if (cut == 0) cut = room >= 3 ? HardSplitPoint(body, room) : body.size();
      run(part_head + "&Body=" + body.substr(0, cut) +
              UrlEncodeBody("[" + end + " " + TEXTFORPART.Str() + "]"),
          ", ThisPart=" + std::to_string(part));
      body.erase(0, cut);
    }
  } else {
    rt::SetClipboard(report.substr(std::min(report.size(), kBodyCut)) + "\n[" + end + "]");
    run(head + "&Body=" + UrlEncodeBody(TEXTFORPASTEINSTRUCTIONS.Str()) + std::string(kLineEnd) +
            UrlEncodeBody(DUMPFILENAME.Str()) + std::string(kLineEnd) + "[" + end + "]",
        "");
  }
  DebugLogLine("SendReport, End");
}

}  // namespace crashreport
