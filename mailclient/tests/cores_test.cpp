// The SMTP client's pure parts: reply assembly, dot stuffing, address lists, header lookup.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mailclient/address_list.h"
#include "mailclient/dot_stuffer.h"
#include "mailclient/header_field.h"
#include "mailclient/pop3_stream.h"
#include "mailclient/smtp_reply.h"
#include "rt/resumed_find.h"

namespace mailclient {
namespace {

using Result = SmtpReplyAssembler::Result;

// Feeds the pieces in order and collects "code|text" of every complete reply.
std::vector<std::string> Replies(const std::vector<std::string>& pieces) {
  SmtpReplyAssembler a;
  std::vector<std::string> out;
  for (const auto& p : pieces) {
    a.Feed(p);
    SmtpReply r;
    while (a.Next(r) == Result::Complete) out.push_back(std::to_string(r.code) + "|" + r.text);
  }
  return out;
}

TEST(SmtpReplyAssembler, DecidesOnCompleteRepliesWhereverTheStreamIsCut) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::vector<std::string> replies;
  };
  const Case cases[] = {
      {"one packet", {"250 ok\r\n"}, {"250| ok\r\n"}},
      {"split in two", {"250 o", "k\r\n"}, {"250| ok\r\n"}},
      {"CR and LF in two packets", {"250 ok\r", "\n"}, {"250| ok\r\n"}},
      {"code split", {"25", "0 ok\r\n"}, {"250| ok\r\n"}},
      {"multi-line in three packets",
       {"250-a\r\n25", "0-b\r\n", "250 c\r\n"},
       {"250|-a\r\n250-b\r\n250 c\r\n"}},
      {"two replies in one packet", {"220 hi\r\n250 ok\r\n"}, {"220| hi\r\n", "250| ok\r\n"}},
      {"two-byte reply has code 0", {"25\r\n"}, {"0|\n"}},
      {"letters are no code", {"2x0 no\r\n"}, {"0| no\r\n"}},
      {"bare LF ends a line", {"221 bye\n"}, {"221| bye\n"}},
      {"no line end yet", {"250 ok"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Replies(c.pieces), c.replies) << c.what;
}

TEST(SmtpReplyAssembler, KeepsAtMost255BytesOfTextAndRefusesRepliesPast64KB) {
  SmtpReplyAssembler a;
  a.Feed("550 " + std::string(400, 'x') + "\r\n");
  SmtpReply r;
  ASSERT_EQ(a.Next(r), Result::Complete);
  EXPECT_EQ(r.code, 550);
  EXPECT_EQ(r.text, std::string(" ").append(254, 'x'));

  // A 70 KB multi-line reply, fed in 1000-byte pieces, never completes: it is refused once 64 KB
  // are held.
  std::string big;
  while (big.size() < 70 * 1024) big += "250-" + std::string(70, 'y') + "\r\n";
  big += "250 end\r\n";
  SmtpReplyAssembler b;
  Result last = Result::Incomplete;
  size_t at = 0;
  for (; at < big.size() && last == Result::Incomplete; at += 1000) {
    b.Feed(big.substr(at, 1000));
    last = b.Next(r);
  }
  EXPECT_EQ(last, Result::TooLong);
  EXPECT_LE(at, kMaxSmtpReply + 1000);
  // Also when it arrives whole, its end included.
  SmtpReplyAssembler c;
  c.Feed(big);
  EXPECT_EQ(c.Next(r), Result::TooLong);

  // The bound exactly: a reply of kMaxSmtpReply bytes, its last line end included, is whole;
  // one byte more is refused.
  for (const size_t size : {kMaxSmtpReply, kMaxSmtpReply + 1}) {
    std::string exact;
    while (exact.size() + 80 < size - 9) exact += "250-" + std::string(74, 'z') + "\r\n";
    exact += "250-" + std::string(size - 9 - exact.size() - 6, 'z') + "\r\n";
    exact += "250 end\r\n";
    ASSERT_EQ(exact.size(), size);
    SmtpReplyAssembler d;
    d.Feed(exact);
    EXPECT_EQ(d.Next(r), size <= kMaxSmtpReply ? Result::Complete : Result::TooLong) << size;
  }
}

// A line as long as the readers take, a byte at a time: each byte is looked at once (before,
// every byte made the reader search the whole line held again, its length squared over two).
TEST(LongLines, TheClientsLookAtEachByteOfALineOnce) {
  struct Case {
    const char* what;
    std::string bytes;                                         // fed a byte at a time
    std::function<bool(std::string_view, std::string&)> take;  // fed one byte; true once taken
    std::string taken;
  };
  SmtpReplyAssembler replies;
  Pop3Stream stream;
  const Case cases[] = {
      {"an SMTP reply", "250-" + std::string(kMaxSmtpReply - 100, 'r') + "\r\n250 done\r\n",
       [&](std::string_view c, std::string& out) {
         replies.Feed(c);
         SmtpReply r;
         if (replies.Next(r) != Result::Complete) return false;
         out = std::to_string(r.code) + " " + std::to_string(r.text.size());
         return true;
       },
       "250 255"},
      {"a POP3 status line", "+OK " + std::string(kMaxPop3Line - 100, 's') + "\r\n",
       [&](std::string_view c, std::string& out) {
         stream.Feed(c);
         std::string line;
         if (stream.Line(line) != Pop3Stream::Result::Complete) return false;
         out = std::to_string(line.size());
         return true;
       },
       std::to_string(kMaxPop3Line - 96)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t looked = rt::ResumedFind::Looked();
    std::string taken;
    for (size_t i = 0;
         i < c.bytes.size() && !c.take(std::string_view(c.bytes).substr(i, 1), taken);)
      ++i;
    EXPECT_EQ(taken, c.taken);
    EXPECT_LT(rt::ResumedFind::Looked() - looked, 2 * c.bytes.size());
  }
}

TEST(DotStuffer, StuffsLineStartsAndSendsBareLineEndsAsCRLF) {
  struct Case {
    const char* what;
    std::string data;
    std::string wire;  // with the end marker
  };
  const Case cases[] = {
      {"dot at the start", ".x\r\ny", "..x\r\ny\r\n.\r\n"},
      {"dot after CR LF", "a\r\n.\r\nb", "a\r\n..\r\nb\r\n.\r\n"},
      {"two dots become three", "..", "...\r\n.\r\n"},
      {"a dot inside a line stays", "a.b", "a.b\r\n.\r\n"},
      {"bare LF dot bare LF", "a\n.\nb", "a\r\n..\r\nb\r\n.\r\n"},
      {"bare LF dot CR LF", "a\n.\r\nb", "a\r\n..\r\nb\r\n.\r\n"},
      {"bare CR", "a\rb\r", "a\r\nb\r\n.\r\n"},
      {"CR CR LF", "a\r\r\nb", "a\r\n\r\nb\r\n.\r\n"},
      {"ends with CR LF: no empty line added", "a\r\n", "a\r\n.\r\n"},
      {"ends without a line end", "a", "a\r\n.\r\n"},
      {"ends with an empty line", "a\r\n\r\n", "a\r\n\r\n.\r\n"},
      {"empty", "", ".\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(StuffMessage(c.data), c.wire) << c.what;
}

TEST(DotStuffer, TheWireDoesNotDependOnWherePiecesAreCut) {
  // Line ends and dots placed around the 8192-byte mark, cut at 4096 and at every offset
  // from 8188 to 8195.
  std::vector<std::string> messages;
  const std::string pad(8190, 'a');
  messages.push_back(pad + "\r\n.x");         // CR LF at 8190-8191, "." at 8192
  messages.push_back(pad + "b\r\n.x");        // CR at 8191, LF "." at 8192-8193
  messages.push_back(pad + "\n.\nrest");      // bare LF "." bare LF across the mark
  messages.push_back(pad + "bc\r\n..\r\n.");  // ".." then "." around 8193
  for (const auto& m : messages) {
    const std::string whole = StuffMessage(m);
    for (size_t cut = 8188; cut <= 8195; ++cut) {
      DotStuffer s;
      std::string out;
      for (size_t at = 0; at < m.size();) {
        const size_t n = at < cut ? std::min(cut - at, size_t(4096)) : 4096;
        s.Feed(std::string_view(m).substr(at, n), out);
        at += n;
      }
      s.Finish(out);
      EXPECT_EQ(out, whole) << "cut at " << cut;
    }
    EXPECT_NE(whole.find("\r\n.."), std::string::npos);
  }
}

TEST(AddressList, SplitsEntriesOutsideQuotes) {
  struct Case {
    const char* list;
    int32_t n;
    AddressEntry found;
    const char* name;
    const char* address;
  };
  const std::string long_address = std::string(190, 'a') + "@example.org";  // 202 characters
  const std::string long_list = "x@y, " + long_address;
  const Case cases[] = {
      {"\"Smith, John\" <j@x.org>, b@y.org", 1, AddressEntry::Found, "Smith, John", "j@x.org"},
      {"\"Smith, John\" <j@x.org>, b@y.org", 2, AddressEntry::Found, "b@y.org", "b@y.org"},
      {"a@x; b@y", 2, AddressEntry::Found, "b@y", "b@y"},
      {"<>", 1, AddressEntry::Found, "", ""},
      {"Mailer <>", 1, AddressEntry::Found, "Mailer", ""},
      {"a@x,,b@y", 2, AddressEntry::Blank, "", ""},
      {"a@x,,b@y", 3, AddressEntry::Found, "b@y", "b@y"},
      {"a@x; ;b@y", 2, AddressEntry::Blank, "", ""},
      {"a@x,", 2, AddressEntry::Blank, "", ""},
      {"a@x,", 3, AddressEntry::End, "", ""},
      {"Just A Name", 1, AddressEntry::Found, "Just A Name", "Just A Name"},
      {"Name <a@b>", 1, AddressEntry::Found, "Name", "a@b"},
      {"<a@b>", 1, AddressEntry::Found, "", "a@b"},
      {" \"Q\" < a@b > ", 1, AddressEntry::Found, "Q", "a@b"},
      {"a@b", 0, AddressEntry::End, "", ""},
      {"", 1, AddressEntry::End, "", ""},
      {"   ", 1, AddressEntry::End, "", ""},
      {long_list.c_str(), 2, AddressEntry::Found, long_address.c_str(), long_address.c_str()},
  };
  for (const auto& c : cases) {
    std::string name = "old", address = "old";
    EXPECT_EQ(SplitAddressEntry(c.list, c.n, name, address), c.found) << c.list << " #" << c.n;
    EXPECT_EQ(name, c.name) << c.list << " #" << c.n;
    EXPECT_EQ(address, c.address) << c.list << " #" << c.n;
    // The whole list read at once gives every entry the same.
    const std::vector<AddressParts> all = SplitAddressEntries(c.list, 1000);
    if (c.found == AddressEntry::End) {
      if (c.n > 0) {
        EXPECT_LT(all.size(), size_t(c.n)) << c.list << " #" << c.n;
      }
    } else {
      ASSERT_GE(all.size(), size_t(c.n)) << c.list;
      EXPECT_EQ(all[size_t(c.n - 1)].kind, c.found) << c.list << " #" << c.n;
      EXPECT_EQ(all[size_t(c.n - 1)].name, c.name) << c.list << " #" << c.n;
      EXPECT_EQ(all[size_t(c.n - 1)].address, c.address) << c.list << " #" << c.n;
    }
  }
  EXPECT_EQ(SplitAddressEntries("a@x, b@y, c@z", 2).size(), 2u);
  EXPECT_EQ(CountAddressEntries("a@x,,b@y"), 3);
  EXPECT_EQ(CountAddressEntries("\"a,b\" <c@d>"), 1);
  EXPECT_EQ(CountAddressEntries(" "), 0);

  EXPECT_TRUE(SendableAddress(long_address));
  EXPECT_TRUE(SendableAddress(std::string(256, 'a')));
  EXPECT_FALSE(SendableAddress(std::string(257, 'a')));
  for (const char* bad : {"a\r@b", "a\n@b", "a<b@c", "a>b@c"}) EXPECT_FALSE(SendableAddress(bad));
  EXPECT_FALSE(SendableAddress(std::string("a\0b@c", 5)));
}

TEST(HeaderField, FindsFieldsAtLineStartsInTheHeaderBlock) {
  const std::string m =
      "Reply-To: r@x\r\n"
      "To: t@x,\r\n"
      "\t  u@x\r\n"
      "subject: one\r\n"
      "Subject:   two  \r\n"
      "\r\n"
      "To: body@x\r\n";
  struct Case {
    const char* name;
    int32_t occurrence;
    const char* value;
  };
  const Case cases[] = {
      {"To:", 1, "t@x, u@x"}, {"TO:  ", 1, "t@x, u@x"}, {"Subject:", 1, "one"},
      {"Subject:", 2, "two"}, {"Subject:", 3, ""},      {"Reply-To:", 1, "r@x"},
      {"Cc:", 1, ""},         {"To:", 2, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetHeaderField(m, c.name, c.occurrence), c.value) << c.name << c.occurrence;
  EXPECT_EQ(GetHeaderFields(m, "subject:"), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(GetHeaderFields(m, "subject:", 1), std::vector<std::string>{"one"});

  // Without an empty line the block ends 2 bytes before the end: the last line has no CR LF.
  EXPECT_EQ(GetHeaderField("To: a@x\r\nFrom: b@y\r\n", "To:"), "a@x");
  EXPECT_EQ(GetHeaderField("To: a@x\r\nFrom: b@y\r\n", "From:"), "");
  EXPECT_EQ(GetHeaderField("", "To:"), "");
}

TEST(HeaderField, FindsTheStoredEnvelopeAndNormalisesFileLists) {
  EXPECT_EQ(StoredEnvelopeLength("MAIL FROM: <a@x>\r\nRCPT TO: <b@y>\r\nDATA\r\nSubject: s\r\n"),
            40u);
  EXPECT_EQ(StoredEnvelopeLength("MAIL FROM: <>\r\nDATA\r\nX"), 21u);
  EXPECT_EQ(StoredEnvelopeLength("Subject: s\r\n\r\nbody"), 0u);
  EXPECT_EQ(StoredEnvelopeLength("MAIL FROM: <a@x>\r\nRCPT TO: <b@y>"), 0u);

  EXPECT_EQ(NormalizeFileList("/srv/files|a.txt|b.pdf"),
            "\"/srv/files/a.txt\", \"/srv/files/b.pdf\"");
  EXPECT_EQ(NormalizeFileList("C:\\docs\\|a"), "\"C:\\docs\\a\"");
  EXPECT_EQ(NormalizeFileList("\"a\", \"b\""), "\"a\", \"b\"");
}

}  // namespace
}  // namespace mailclient
