// The POP3 client's pure parts: the reply stream, the message list and the list fetched before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailclient/file_name.h"
#include "mailclient/pop3_list.h"
#include "mailclient/pop3_stream.h"

namespace mailclient {
namespace {

using Result = Pop3Stream::Result;

// A status line, then a body, fed in the given pieces: "status|body" once the body is
// complete, "status|…" while it is not.
std::string ReadReply(const std::vector<std::string>& pieces) {
  Pop3Stream s;
  std::string status, body;
  bool have_status = false;
  for (const auto& p : pieces) {
    s.Feed(p);
    if (!have_status) {
      if (s.Line(status) != Result::Complete) continue;
      have_status = true;
      s.BeginBody();
    }
    if (s.Body(body, 1 << 20) == Result::Complete) return status + "|" + body;
  }
  return status + "|…";
}

TEST(Pop3Stream, ReadsStatusAndBodyWhereverTheStreamIsCut) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::string want;
  };
  const Case cases[] = {
      {"one packet", {"+OK 5\r\nab\r\ncd\r\n.\r\n"}, "+OK 5|ab\r\ncd"},
      {"status split in its first bytes", {"+O", "K\r\nx\r\n.\r\n"}, "+OK|x"},
      {"CR and LF of the status apart", {"+OK\r", "\nx\r\n.\r\n"}, "+OK|x"},
      {"terminator after the dot", {"+OK\r\nx\r\n.", "\r\n"}, "+OK|x"},
      {"terminator after the CR", {"+OK\r\nx\r", "\n.\r\n"}, "+OK|x"},
      {"terminator dot and CR apart", {"+OK\r\nx\r\n.\r", "\n"}, "+OK|x"},
      {"stuffed dot at the start", {"+OK\r\n..a\r\n.\r\n"}, "+OK|.a"},
      {"stuffed dot after a packet-ending CR LF", {"+OK\r\na\r\n", "..b\r\n.\r\n"}, "+OK|a\r\n.b"},
      {"a lone stuffed dot split", {"+OK\r\na\r\n.", ".\r\n.\r\n"}, "+OK|a\r\n."},
      {"dot inside a line stays", {"+OK\r\na..b\r\n.\r\n"}, "+OK|a..b"},
      {"empty message", {"+OK\r\n.\r\n"}, "+OK|"},
      {"empty line kept before the end", {"+OK\r\na\r\n\r\n.\r\n"}, "+OK|a\r\n"},
      // Only CR LF starts a body line: a bare LF is data, as it was to the server that stuffed.
      {"bare LF lines never end the body", {"+OK\nab\n.\n"}, "+OK|…"},
      {"a false end after a bare LF is the message's own",
       {"+OK\r\nhello\n.\n+OK\r\n+OK\r\nFrom: boss\n.\n\r\n.\r\n"},
       "+OK|hello\n.\n+OK\r\n+OK\r\nFrom: boss\n.\n"},
      {"the same, cut at every dot",
       {"+OK\r\nhello\n.", "\n+OK\r\n.", ".x\n", ".\r\n.\r\n"},
       "+OK|hello\n.\n+OK\r\n.x\n."},
      // The LF that comes first in a piece follows "hello", not a CR: the "." after it is data.
      {"a bare LF at a piece's start, then dot CR LF",
       {"+OK\r\nhello", "\n.\r\nrest\r\n.\r\n"},
       "+OK|hello\n.\r\nrest"},
      {"two dots after a bare LF stay two", {"+OK\r\na\n..b\r\n.\r\n"}, "+OK|a\n..b"},
      {"no end yet", {"+OK\r\nabc\r\n"}, "+OK|…"},
      {"CR LF dot without its line end", {"+OK\r\nabc\r\n."}, "+OK|…"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadReply(c.pieces), c.want) << c.what;
}

TEST(Pop3Stream, BoundsLinesAndBodies) {
  Pop3Stream s;
  std::string line;
  s.Feed(std::string(kMaxPop3Line, 'x'));
  EXPECT_EQ(s.Line(line), Result::TooLong);

  // A long line with no line end passes through without being held whole.
  Pop3Stream b;
  std::string body;
  b.BeginBody();
  for (int i = 0; i < 64; ++i) {
    b.Feed(std::string(4096, 'y'));
    ASSERT_EQ(b.Body(body, 1 << 20), Result::Incomplete);
    EXPECT_EQ(b.Held(), 0u);
  }
  b.Feed("z\r\n.\r\n");
  EXPECT_EQ(b.Body(body, 100), Result::TooLong);
}

TEST(Pop3Stream, ReplyWordsAndNumbers) {
  std::string text;
  EXPECT_TRUE(Pop3ReplyOK("+OK 2 320", &text));
  EXPECT_EQ(text, "2 320");
  EXPECT_TRUE(Pop3ReplyOK("+ok"));
  EXPECT_FALSE(Pop3ReplyOK("-ERR no such user", &text));
  EXPECT_EQ(text, "no such user");
  EXPECT_FALSE(Pop3ReplyOK("+O"));
  // A status line where a message's header should begin: the session is out of step.
  for (const char* status : {"+OK", "+ok 2 octets\r\nFrom: a", "-ERR\r\n", "+OK\n"})
    EXPECT_TRUE(Pop3StatusLine(status)) << status;
  for (const char* header : {"+OK: a field named so", "+OKAY", "From: a\r\n+OK\r\n", "", "-ER"})
    EXPECT_FALSE(Pop3StatusLine(header)) << header;
  EXPECT_EQ(Pop3Word("2  320 x", 2), "320");
  EXPECT_EQ(Pop3Word("2 320", 3), "");
  EXPECT_EQ(Pop3Number("1073741824"), 1073741824);
  EXPECT_EQ(Pop3Number("99999999999999999999"), -1);
  EXPECT_EQ(Pop3Number("12a"), -1);
  EXPECT_EQ(Pop3Number(""), -1);
}

constexpr int32_t kDay = 46000;
constexpr int32_t kHour = 360000;

TEST(Pop3List, AgeInWholeHoursAcrossMidnight) {
  struct Case {
    int32_t fd, ft, nd, nt;
    int64_t hours;
  };
  const Case cases[] = {
      {kDay, 1, kDay, 23 * kHour + 1, 23},
      {kDay, 1, kDay + 1, 1, 24},
      {kDay, 22 * kHour, kDay + 1, 21 * kHour, 23},         // across midnight, 23 h
      {kDay, 22 * kHour, kDay + 1, 22 * kHour, 24},         // across midnight, 24 h
      {kDay, 22 * kHour, kDay + 1, 21 * kHour + 1000, 24},  // the part hour truncates towards 0
  };
  for (const auto& c : cases)
    EXPECT_EQ(Pop3AgeHours(c.fd, c.ft, c.nd, c.nt), c.hours) << c.nd << " " << c.nt;
}

Net_EmailsListQType Rec(int32_t id, int64_t size, std::string uid) {
  Net_EmailsListQType r;
  r.ID = r._BATCHID = id;
  r.SIZE = size;
  r.UID = std::move(uid);
  r._TODO = r.TODOWNLOAD = 1;
  return r;
}

TEST(Pop3List, MatchesFetchedBeforeBySizeAndUidAndMarksOldOnesForDeletion) {
  Net_EmailsListQueue list = {Rec(1, 100, "a"), Rec(2, 200, "b"), Rec(3, 300, "c")};
  const Net_EmailsDoneBeforeQueue before = {
      {100, "a", kDay - 1, 1},       // a day old
      {999, "b", kDay - 5, 1},       // another size: not the same message
      {300, "c", kDay, kHour + 1}};  // an hour old
  MatchDoneBefore(list, before, 24, kDay, 2 * kHour);
  EXPECT_EQ(list[0].TODOWNLOAD, 0);
  EXPECT_EQ(list[0].TODELETE, 1);
  EXPECT_EQ(list[0].DOWNLOADDATE, kDay - 1);
  EXPECT_EQ(list[1].TODOWNLOAD, 1);
  EXPECT_EQ(list[2].TODOWNLOAD, 0);
  EXPECT_EQ(list[2].TODELETE, 0);
}

// Ids the provider repeats: every record of an id and size matches, with the date of the last
// record fetched before, and is deleted when any of those is old enough; a renumbering gives the
// number to the first record of an id; a cut id matches nothing.
TEST(Pop3List, RepeatedAndCutIdsMatchAsEachRecordWouldAlone) {
  Net_EmailsListQueue list = {Rec(1, 100, "same"), Rec(2, 100, "same"), Rec(3, 200, "same"),
                              Rec(4, 100, "cut")};
  list[3]._UIDLENGTH = 900;
  const Net_EmailsDoneBeforeQueue before = {{100, "same", kDay - 3, 1},
                                            {100, "same", kDay, 5},
                                            {200, "same", kDay, 7},
                                            {100, "cut", kDay - 3, 1}};
  MatchDoneBefore(list, before, 24, kDay, 2 * kHour);
  for (int i : {0, 1}) {
    EXPECT_EQ(list[i].TODOWNLOAD, 0);
    EXPECT_EQ(list[i].DOWNLOADDATE, kDay);
    EXPECT_EQ(list[i].DOWNLOADTIME, 5);
    EXPECT_EQ(list[i].TODELETE, 1);  // the first is three days old
  }
  EXPECT_EQ(list[2].DOWNLOADTIME, 7);
  EXPECT_EQ(list[2].TODELETE, 0);
  EXPECT_EQ(list[3].TODOWNLOAD, 1);
  EXPECT_FALSE(list[3]._MATCHEDBEFORE);

  RenumberByUidl(list, {{1, "same"}, {2, "cut"}, {3, "same"}});
  EXPECT_EQ(list[0]._BATCHID, 3);
  EXPECT_EQ(list[1]._BATCHID, 0);
  EXPECT_EQ(list[2]._BATCHID, 0);
  EXPECT_EQ(list[3]._BATCHID, 0);
  EXPECT_TRUE(RebuildDoneBefore(list, kDay, 7).size() == 3);  // the cut one is not kept
}

TEST(Pop3List, RenumbersAfterDeletions) {
  // Full UIDL: 2 was deleted, 4 is gone (another client).
  Net_EmailsListQueue list = {Rec(1, 1, "a"), Rec(2, 1, "b"), Rec(3, 1, "c"), Rec(4, 1, "d")};
  list[1]._DELETED = true;
  list[1]._BATCHID = 0;
  RenumberByUidl(list, {{1, "a"}, {2, "c"}});
  EXPECT_EQ(list[0]._BATCHID, 1);
  EXPECT_EQ(list[1]._BATCHID, 0);
  EXPECT_EQ(list[2]._BATCHID, 2);
  EXPECT_EQ(list[3]._BATCHID, 0);

  // "UIDL 1" with a kept message before a deleted one: the deleted one is not counted.
  Net_EmailsListQueue one = {Rec(1, 1, "a"), Rec(2, 1, "b"), Rec(3, 1, "c"), Rec(4, 1, "d")};
  one[1]._DELETED = true;
  one[1]._BATCHID = 0;
  ASSERT_TRUE(RenumberByFirstUid(one, "a"));
  EXPECT_EQ(one[0]._BATCHID, 1);
  EXPECT_EQ(one[1]._BATCHID, 0);
  EXPECT_EQ(one[2]._BATCHID, 2);
  EXPECT_EQ(one[3]._BATCHID, 3);
  // The first messages deleted: the first left becomes 1.
  Net_EmailsListQueue two = {Rec(1, 1, "a"), Rec(2, 1, "b"), Rec(3, 1, "c")};
  two[0]._DELETED = true;
  two[0]._BATCHID = 0;
  ASSERT_TRUE(RenumberByFirstUid(two, "b"));
  EXPECT_EQ(two[1]._BATCHID, 1);
  EXPECT_EQ(two[2]._BATCHID, 2);
  EXPECT_FALSE(RenumberByFirstUid(two, "zz"));
}

TEST(Pop3List, FetchedBeforeHoldsWhatMatchedAndWhatWasReceivedOnly) {
  Net_EmailsListQueue list = {Rec(1, 1, "old"), Rec(2, 1, "skipped"), Rec(3, 1, "got"),
                              Rec(4, 1, "deleted"), Rec(5, 1, "after-stop")};
  list[0]._MATCHEDBEFORE = true;
  list[0].DOWNLOADDATE = kDay - 3;
  list[2]._RECEIVED = true;
  list[3]._RECEIVED = true;
  list[3]._DELETED = true;
  list[4]._MATCHEDBEFORE = true;  // fetched in an earlier run, past where this run stopped
  list[4].DOWNLOADDATE = kDay - 1;
  const auto out = RebuildDoneBefore(list, kDay, 7);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].UID, "old");
  EXPECT_EQ(out[0].DOWNLOADDATE, kDay - 3);
  EXPECT_EQ(out[1].UID, "got");
  EXPECT_EQ(out[1].DOWNLOADDATE, kDay);
  EXPECT_EQ(out[1].DOWNLOADTIME, 7);
  EXPECT_EQ(out[2].UID, "after-stop");
  // A run that ended without its QUIT keeps the deleted one: the server may still hold it.
  const auto cut = RebuildDoneBefore(list, kDay, 7, true);
  ASSERT_EQ(cut.size(), 4u);
  EXPECT_EQ(cut[2].UID, "deleted");
}

TEST(CleanFileName, NoNameLeavesItsFolder) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {".", "file"},
      {"..", "file"},
      {"...", "file"},
      {"a/../b", "b"},
      {"../../etc/cron.d/x", "x"},
      {"C:\\x\\y.txt", "y.txt"},
      {"..\\", "file"},
      {std::string("a\0b\r\nc\x7f.txt", 11), "abc.txt"},
      {"we<i>rd*?|:;\"name\".pdf", "weirdname.pdf"},
      {"=?utf-8?B?UmVwb3J0Lnhsc3g=?=", "Report.xlsx"},
      {"=?iso-8859-1?Q?=2E=2E?=", "file"},
      {"", "file"},
      {std::string(300, 'n'), std::string(255, 'n')},
      {"Mixed Case.TXT", "Mixed Case.TXT"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanFileName(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace mailclient
