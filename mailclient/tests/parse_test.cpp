// The message parser on messages written here: header fields, the multipart walk, names and
// files, uuencoded blocks, delivery-status fields, the options and the bounds.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mailclient/tests/file_size_limit.h"
#include "mailclient/tests/test_parser.h"
#include "net/codec/encoding.h"

namespace mailclient {
namespace {

using test::Parser;
using test::ReadFile;

namespace fs = std::filesystem;

// A folder of its own per test, below a parent that must stay empty.
class Parse : public ::testing::Test {
 protected:
  void SetUp() override {
    parent = ::testing::TempDir() + "parse_" + std::to_string(::getpid());
    fs::remove_all(parent);
    dir = parent + "/att";
    fs::create_directories(dir);
    p.Init(0);
    p.ATTACHMENTPATH = dir;
  }
  void TearDown() override {
    p.Kill();
    fs::remove_all(parent);
  }
  std::string File(const std::string& name) { return ReadFile(dir + "/" + name); }
  std::vector<std::string> Everything() {  // every file below the parent, relative
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(parent))
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), parent).string());
    std::sort(out.begin(), out.end());
    return out;
  }
  Parser p;
  std::string parent, dir;
};

std::string Crlf(std::string s) {  // "\n" written in the tests becomes CR LF
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST_F(Parse, HeaderFields) {
  ASSERT_EQ(p.Parse(Crlf("Reply-To: r@x\n"
                         "To: =?iso-8859-1?q?M=FCller=2C_Hans?= <h@x>, plain <p@x>\n"
                         "To: second@x\n"
                         "cc: \"=?utf-8?q?In_=22quotes=22?=\" <q@x>\n"
                         "From: =?utf-8?b?SsO8cmdlbg==?= <j@x>\n"
                         "Subject: =?utf-8?q?caf=C3=A9?=\n  and\tmore =?utf-8?q?a=0D=0Ab?=\n"
                         "disposition-notification-to: d@x\n"
                         "X-Spam-Flag: YES\n"
                         "Date: Mon, 1 Jan 2024 10:00:00 +0000\n"
                         "Message-ID: <id@x>\n"
                         "\n"
                         "body\n")),
            0);
  EXPECT_EQ(p.TOLIST, "\"M\xFCller, Hans\" <h@x>, plain <p@x>") << "F-M5, the first To counts";
  EXPECT_EQ(p.CCLIST, "\"In \\\"quotes\\\"\" <q@x>") << "inside quotes only the escapes";
  EXPECT_EQ(p.FROM, "J\xC3\xBCrgen <j@x>");
  EXPECT_EQ(p.REPLYTO, "r@x");
  EXPECT_EQ(p.SUBJECT, "caf\xC3\xA9  and more a  b") << "unfolded, CR LF of a word made blanks";
  EXPECT_EQ(p.DISPOSITIONNOTIFICATIONTO, "d@x") << "F-M8";
  EXPECT_EQ(p.SENTDATE, "Mon, 1 Jan 2024 10:00:00 +0000");
  EXPECT_EQ(p.MESSAGEID, "<id@x>");
  EXPECT_EQ(p.MESSAGETEXT, "body\r\n");
  EXPECT_EQ(p.USERFILTERCONTENT, "");

  for (const char* filter : {"x-spam-flag", "X-SPAM-FLAG:"}) {  // F-M8: either case, colon or not
    p.OPTIONSUSERFILTER = filter;
    p.Parse(Crlf("X-Spam-Flag:  YES\nSubject: s\n\nb"));
    EXPECT_EQ(p.USERFILTERCONTENT, "YES") << filter;
  }
}

TEST_F(Parse, OptionsSwitchPartsOff) {
  const std::string m = Crlf(
      "Subject: s\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
      "Content-Type: text/plain\n\nhello\n--b\nContent-Type: application/pdf; name=a.pdf\n"
      "Content-Transfer-Encoding: base64\n\nQUJD\n--b\nContent-Type: image/png; name=i.png\n"
      "Content-ID: <i.png>\nContent-Transfer-Encoding: base64\n\nWFla\n--b--\n");
  p.Parse(m);
  EXPECT_EQ(p.MESSAGETEXT, "hello");
  EXPECT_EQ(p.ATTACHMENTLIST, "a.pdf");
  EXPECT_EQ(p.EMBEDLIST, "i.png");
  EXPECT_EQ(File("a.pdf"), "ABC");
  EXPECT_EQ(File("i.png"), "XYZ");
  fs::remove_all(dir);
  fs::create_directories(dir);

  p.OPTIONSDONTSAVEATTACHMENTS = 1;
  p.OPTIONSDONTSAVEEMBEDS = 1;
  p.Parse(m);
  EXPECT_EQ(p.ATTACHMENTLIST, "a.pdf") << "listed, not written";
  EXPECT_EQ(p.EMBEDLIST, "i.png");
  EXPECT_TRUE(Everything().empty());

  p.OPTIONSONLYPROCESSHEADER = 1;
  p.Parse(m);
  EXPECT_EQ(p.SUBJECT, "s");
  EXPECT_EQ(p.MESSAGETEXT, "");
  EXPECT_EQ(p.ATTACHMENTLIST, "");

  p.OPTIONSDONTPROCESSWHOLEMESSAGE = 1;
  p.SUBJECT = "kept";
  p.Parse(m);
  EXPECT_EQ(p.SUBJECT, "kept");
  EXPECT_TRUE(p.errors.empty());

  // A named text part of a mixed message is a file; with the option its text is kept too.
  Parser q;
  q.Init(0);
  q.OPTIONSDONTSAVEATTACHMENTS = 1;
  const std::string with_text = Crlf(
      "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\nbody\n--b\n"
      "Content-Type: text/plain; name=notes.txt\n\nnotes\n--b--\n");
  q.Parse(with_text);
  EXPECT_EQ(q.MESSAGETEXT, "body");
  EXPECT_EQ(q.ATTACHMENTLIST, "notes.txt");
  q.OPTIONSINCLUDETEXTATTACHMENTSINTEXT = 1;
  q.Parse(with_text);
  EXPECT_EQ(q.MESSAGETEXT, "bodynotes");
  EXPECT_EQ(q.ATTACHMENTLIST, "notes.txt");
  q.Kill();
}

// The notes' faults and the walk's rules, one message each.
TEST_F(Parse, MultipartRules) {
  struct Case {
    const char* what;
    std::string message;
    std::string text, html, attachments, embeds;
  };
  const std::string mixed_head =
      "MIME-Version: 1.0\nContent-Type: multipart/mixed;\n\tboundary=\"----=_Part_AB\"\n\n";
  const Case cases[] = {
      {"F-M4: a delimiter in the middle of a line does not split",
       Crlf(mixed_head + "------=_Part_AB\nContent-Type: text/plain\n\nsee ------=_Part_AB here\n"
                         "------=_Part_ABC not mine\n------=_Part_AB--\n"),
       "see ------=_Part_AB here\r\n------=_Part_ABC not mine", "", "", ""},
      {"F-M3: nested boundaries keep their capitals; names their case",
       Crlf(mixed_head +
            "------=_Part_AB\nContent-Type: Multipart/Alternative; BOUNDARY=\"Apple-Mail=_X\"\n\n"
            "--Apple-Mail=_X\nContent-Type: TEXT/PLAIN; charset=UTF-8\n"
            "Content-Transfer-Encoding: Quoted-Printable\n\nt=C3=A9xt\n"
            "--Apple-Mail=_X\nContent-Type: text/html\n\n<b>h</b>\n--Apple-Mail=_X--\n"
            "------=_Part_AB\nContent-Type: application/octet-stream;\n"
            " name=\"=?UTF-8?B?UsOpc3Vtw6kucGRm?=\"\nContent-Disposition: attachment\n"
            "Content-Transfer-Encoding: BASE64\n\nQUJD\n"
            "------=_Part_AB\nContent-Type: application/octet-stream\n"
            "Content-Disposition: ATTACHMENT; FileName=\"=?utf-8?Q?Big_File.TXT?=\"\n\nraw\n"
            "------=_Part_AB--\n"),
       "t\xC3\xA9xt", "<b>h</b>", "R\xC3\xA9sum\xC3\xA9.pdf, Big File.TXT", ""},
      {"Copy (n) for equal names, across both lists; related image embedded",
       Crlf(mixed_head +
            "------=_Part_AB\nContent-Type: multipart/related; boundary=r\n\n--r\n"
            "Content-Type: text/html\n\n<img src=cid:a.png>\n--r\nContent-Type: image/png; name=x\n"
            "Content-ID: <a.png>\n\nPNG\n--r--\n"
            "------=_Part_AB\nContent-Type: image/png; name=a.png\n\n1\n"
            "------=_Part_AB\nContent-Type: image/png; name=a.png\n\n2\n"
            "------=_Part_AB\nContent-Disposition: attachment; filename=\"../../a.png\"\n\n3\n"
            "------=_Part_AB--\n"),
       "", "<img src=cid:a.png>", "Copy (1) a.png, Copy (2) a.png, Copy (3) a.png", "a.png"},
      {"a part without any header is text; one with no body is empty; preamble and epilogue "
       "are not parts; the closing delimiter ends the level",
       Crlf(mixed_head +
            "preamble\n------=_Part_AB\n\nno header\n------=_Part_AB\nContent-Type: text/plain\n"
            "------=_Part_AB--\nepilogue\n------=_Part_AB\n\nafter the end\n"),
       "no header", "", "", ""},
      {"no closing delimiter: the last part runs to the end",
       Crlf(mixed_head + "------=_Part_AB\nContent-Type: text/plain\n\nopen end\n"), "open end\r\n",
       "", "", ""},
      {"an attachment-like part without any name or disposition is ignored",
       Crlf(mixed_head +
            "------=_Part_AB\nContent-Type: application/zip\n\nPK\n------=_Part_AB--\n"),
       "", "", "", ""},
      {"a boundary of 70 characters splits",
       Crlf("MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=" + std::string(70, 'b') +
            "\n\n--" + std::string(70, 'b') + "\n\npart\n--" + std::string(70, 'b') + "--\n"),
       "part", "", "", ""},
      {"a boundary past 70 characters is malformed: the body is kept whole as text, unsplit",
       Crlf("MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=" + std::string(71, 'b') +
            "\n\n--" + std::string(71, 'b') + "\n\npart\n--" + std::string(71, 'b') + "--\n"),
       Crlf("--" + std::string(71, 'b') + "\n\npart\n--" + std::string(71, 'b') + "--\n"), "", "",
       ""},
      {"so is a nested one, and one without a boundary",
       Crlf(mixed_head + "------=_Part_AB\nContent-Type: multipart/alternative; boundary=" +
            std::string(71, '-') + "\n\n---" + std::string(71, '-') +
            "\nContent-Type: "
            "text/plain\n\nin\n------=_Part_AB\nContent-Type: multipart/related\n\nrel\n"
            "------=_Part_AB--\n"),
       Crlf("---" + std::string(71, '-') + "\nContent-Type: text/plain\n\ninrel"), "", "", ""},
      {"single part: text/html base64, charset reported",
       Crlf("MIME-Version: 1.0\nContent-Type: text/html; charset=\"ISO-8859-1\"\n"
            "Content-Transfer-Encoding: base64\n\nPGk+aTwvaT4=\n"),
       "", "<i>i</i>", "", ""},
      {"single part: a named part is a file",
       Crlf("MIME-Version: 1.0\nContent-Type: application/pdf\n"
            "Content-Disposition: attachment; filename=only.pdf\n"
            "Content-Transfer-Encoding: base64\n\nQUJD\n"),
       "", "", "only.pdf", ""},
      {"F-M7: a quoted-printable line far longer than one decoding piece",
       Crlf("MIME-Version: 1.0\nContent-Type: text/plain\nContent-Transfer-Encoding: "
            "quoted-printable\n\n" +
            [] {
              std::string s;
              for (int i = 0; i < 2000; ++i) s += "=C3=A9";
              return s;
            }()),
       [] {
         std::string s;
         for (int i = 0; i < 2000; ++i) s += "\xC3\xA9";
         return s;
       }(),
       "", "", ""},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    EXPECT_EQ(p.Parse(c.message), 0) << c.what;
    EXPECT_EQ(p.MESSAGETEXT, c.text) << c.what;
    EXPECT_EQ(p.MESSAGETEXTLEN, int64_t(p.MESSAGETEXT.size())) << c.what;
    EXPECT_EQ(p.MESSAGEHTML, c.html) << c.what;
    EXPECT_EQ(p.ATTACHMENTLIST, c.attachments) << c.what;
    EXPECT_EQ(p.EMBEDLIST, c.embeds) << c.what;
    if (&c == &cases[2]) {
      EXPECT_EQ(File("Copy (3) a.png"), "3");
      EXPECT_EQ(File("a.png"), "PNG");
    }
  }
  EXPECT_TRUE(p.errors.empty());
}

TEST_F(Parse, UnnamedPartsAreNumbered) {
  p.Parse(
      Crlf("MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n"
           "--b\nContent-Type: message/rfc822\n\nSubject: inner\n\nx\n"
           "--b\nContent-Type: application/zip\nContent-Disposition: attachment\n\nPK\n--b--\n"));
  ASSERT_EQ(p.ATTACHMENTLISTQ->size(), 2u);
  const std::string a = (*p.ATTACHMENTLISTQ)[0].NAME, b = (*p.ATTACHMENTLISTQ)[1].NAME;
  ASSERT_EQ(a.size(), 22u) << a;
  EXPECT_EQ(a.substr(0, 9), "EmailFile");
  EXPECT_EQ(a.substr(18), ".eml");
  EXPECT_EQ(b.substr(0, 9), "EmailFile");
  EXPECT_EQ(std::stol(b.substr(9)), std::stol(a.substr(9, 9)) + 1);
  EXPECT_EQ(File(a), "Subject: inner\r\n\r\nx");
}

TEST_F(Parse, UuencodedBlocks) {
  const std::string data = "binary\x01\xFF data that runs over one uuencoded line of 45 bytes";
  std::string uu = "begin 644 ../../x.bin\r\n";
  for (size_t i = 0; i < data.size(); i += 45) {
    const std::string piece = data.substr(i, 45);
    std::string line(1, char(32 + piece.size()));
    for (size_t k = 0; k < piece.size(); k += 3) {
      const unsigned char a = piece[k], b = k + 1 < piece.size() ? piece[k + 1] : 0,
                          c = k + 2 < piece.size() ? piece[k + 2] : 0;
      for (int v : {a >> 2, ((a & 3) << 4) | (b >> 4), ((b & 15) << 2) | (c >> 6), c & 63})
        line += v == 0 ? '`' : char(32 + v);
    }
    uu += line + "\r\n";
  }
  uu += "`\r\nend\r\n";
  EXPECT_EQ(
      p.Parse("Subject: plain\r\n\r\nbegin the meeting at 10\r\nbegin 64 x\r\n" + uu + "after\r\n"),
      0);
  EXPECT_EQ(p.MESSAGETEXT, "begin the meeting at 10\r\nbegin 64 x\r\n") << "F-M2";
  EXPECT_EQ(p.ATTACHMENTLIST, "x.bin");
  EXPECT_EQ(File("x.bin"), data) << "F-M1: the name is cleaned";
  EXPECT_EQ(Everything(), std::vector<std::string>{"att/x.bin"});

  // A uuencoded MIME part.
  p.Parse(
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
      "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: x-uuencode\r\n"
      "\r\n" +
      uu + "--b--\r\n");
  EXPECT_EQ(p.ATTACHMENTLIST, "x.bin");
  EXPECT_EQ(File("x.bin"), data);
}

TEST_F(Parse, DeliveryStatus) {
  // F-M8: the field names in the case real reports (and ours) write them.
  p.Parse(
      Crlf("MIME-Version: 1.0\nContent-Type: multipart/report; report-type=delivery-status;"
           " boundary=\"r\"\n\n--r\nContent-Type: text/plain\n\nIt failed.\n--r\n"
           "Content-Type: message/delivery-status\n\nReporting-MTA: dns; mx.x\n\n"
           "Original-Recipient: rfc822;o@x\nFinal-Recipient: RFC822; f@x\nAction: failed\n"
           "Status: 5.1.1\nRemote-MTA: dns; mx.y\nDiagnostic-Code: smtp; 550 no such user\n"
           "Last-Attempt-Date: Mon, 1 Jan 2024 10:00:00 +0000\n--r--\n"));
  EXPECT_EQ(p.MESSAGETEXT, "It failed.");
  EXPECT_EQ(p.DELIVERYSTATUSORIGINALRECIPIENT, "o@x");
  EXPECT_EQ(p.DELIVERYSTATUSFINALRECIPIENT, "f@x");
  EXPECT_EQ(p.DELIVERYSTATUSACTION, "failed");
  EXPECT_EQ(p.DELIVERYSTATUSSTATUS, "5.1.1");
  EXPECT_EQ(p.DELIVERYSTATUSREMOTEMTA, "dns; mx.y");
  EXPECT_EQ(p.DELIVERYSTATUSDIAGNOSTICCODE, "smtp; 550 no such user");
  EXPECT_EQ(p.DELIVERYSTATUSLASTATTEMPTDATE, "Mon, 1 Jan 2024 10:00:00 +0000");
}

TEST_F(Parse, BoundsPartsAndFiles) {
  std::string m = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
  for (int i = 0; i < 3000; ++i)
    m += "--b\r\nContent-Type: application/x; name=n.bin\r\n\r\n" + std::to_string(i) + "\r\n";
  p.OPTIONSDONTSAVEATTACHMENTS = 1;
  EXPECT_EQ(p.Parse(m), 0);
  EXPECT_EQ(p.ATTACHMENTLISTQ->size(), 256u);
  EXPECT_EQ(p.ATTACHMENTLISTQ->back().NAME, "Copy (255) n.bin");
}

TEST_F(Parse, FileErrors) {
  const std::string m = Crlf(
      "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
      "Content-Disposition: attachment; filename=link\n\n1\n--b\n"
      "Content-Disposition: attachment; filename=next\n\n2\n--b--\n");
  // A link planted where a file goes is not followed: reported, the parse goes on.
  ASSERT_EQ(::symlink((parent + "/outside").c_str(), (dir + "/link").c_str()), 0);
  EXPECT_EQ(p.Parse(m), 0);
  ASSERT_EQ(p.errors.size(), 1u);
  EXPECT_EQ(
      p.errors[0].rfind(
          "Error creating attached files from email (link) for sending via email. Error = ", 0),
      0u);
  EXPECT_NE(p.errors[0].find("@NetEmailSend.ReceiveMail"), std::string::npos);
  EXPECT_FALSE(fs::exists(parent + "/outside"));
  EXPECT_EQ(File("next"), "2");

  // A device where a file goes (/dev/full) is no plain file: refused as a link is, the parse
  // goes on.
  if (fs::exists("/dev/full")) {
    p.errors.clear();
    p.ATTACHMENTPATH = "/dev/";
    EXPECT_EQ(p.Parse(Crlf("Subject: s\n\nbegin 644 full\n#86)C\nend\n")), 0);
    ASSERT_EQ(p.errors.size(), 1u);
    EXPECT_EQ(
        p.errors[0].rfind(
            "Error creating attached files from email (full) for sending via email. Error = ", 0),
        0u);
  }

  // A write that fails (the file may not grow: as a full disk) stops the parse: reported,
  // result 1.
  p.errors.clear();
  p.ATTACHMENTPATH = dir;
  {
    test::FileSizeLimit limit(1);
    EXPECT_EQ(p.Parse(Crlf("Subject: s\n\nbegin 644 full\n#86)C\nend\n")), 1);
  }
  ASSERT_EQ(p.errors.size(), 1u);
  EXPECT_EQ(
      p.errors[0].rfind(
          "Error writing attached files from email (full) for sending via email. Error = ", 0),
      0u);
  EXPECT_NE(p.errors[0].find("@NetEmailSend._ProcessUUDecode"), std::string::npos);
}

}  // namespace
}  // namespace mailclient
