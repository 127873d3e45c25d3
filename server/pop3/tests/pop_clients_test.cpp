// Real POP3 clients against the server on loopback: Python's poplib, fetchmail and curl. The
// messages they fetch must match what was stored, byte for byte in their bodies; the sizes the
// server lists must be the bytes it sends; UIDs must not change between sessions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "server/pop3/tests/pop_test_host.h"

namespace {

using poptest::RunProgram;

std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string h;
  for (unsigned char c : s) h += d[c >> 4], h += d[c & 15];
  return h;
}

// Messages with the shapes that trip clients: a dot first on a line and alone on one, 8-bit
// bytes, long lines, a body of many blocks, a header without a body.
std::vector<std::string> Messages() {
  std::string big = "Subject: big\r\n\r\n";
  for (int i = 0; big.size() < 300000; ++i)
    big += (i % 5 == 0 ? "." : "") + std::string("line ") + std::to_string(i) + "\r\n";
  return {
      "From: a@example.com\r\nSubject: plain\r\n\r\nHello there.\r\nSecond line.",
      "Subject: dots\r\n\r\n.\r\n..\r\n.leading dot\r\nend",
      "Subject: 8bit\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nGr\xc3\xbc\xc3\x9f"
      "e \xe2\x82\xac \xff\xfe\r\n" +
          std::string(2000, 'w') + "\r\nlast",
      big,
      "Subject: only a header",
  };
}

class PopClients : public poptest::PopHost {
 protected:
  void SetUp() override {
    PopHost::SetUp();
    SetPassword("alpha", "pw-alpha");
    for (const std::string& m : Messages()) Store("alpha", m);
    work_ = core_test::MakeTempDir("pop3-client");
    ASSERT_FALSE(work_.empty());
  }
  void TearDown() override {
    core_test::RemoveTree(work_);
    PopHost::TearDown();
  }
  std::string work_;
};

// poplib checks every reply itself and prints one line per problem; "OK" at the end.
const char* kPoplibScript = R"PY(
import json, poplib, sys
port, expected = int(sys.argv[1]), [bytes.fromhex(h) for h in json.load(sys.stdin)]
problems = []
def check(cond, what):
    if not cond: problems.append(what)

def session():
    p = poplib.POP3("127.0.0.1", port, timeout=10)
    caps = p.capa()
    check("TOP" in caps and "UIDL" in caps and "PIPELINING" in caps, "capa %r" % caps)
    p.user("alpha"); p.pass_("pw-alpha")
    check("USER" not in p.capa(), "USER offered after login")
    return p

p = session()
count, total = p.stat()
check(count == len(expected), "stat count %d" % count)
sizes = {int(l.split()[0]): int(l.split()[1]) for l in p.list()[1]}
check(sum(sizes.values()) == total, "list total %d != stat %d" % (sum(sizes.values()), total))
uids = p.uidl()[1]
for n, text in enumerate(expected, 1):
    resp, lines, octets = p.retr(n)
    got = b"\r\n".join(lines) + b"\r\n"
    want = text if text.endswith(b"\r\n") else text + b"\r\n"
    check(got == want, "retr %d differs" % n)
    check(octets == sizes[n], "retr %d: %d octets, listed %d" % (n, octets, sizes[n]))
    head = want.split(b"\r\n\r\n", 1)
    resp, lines, octets = p.top(n, 1)
    top = b"\r\n".join(lines) + b"\r\n"
    if len(head) == 2:
        body = head[1].split(b"\r\n")
        check(top == head[0] + b"\r\n\r\n" + body[0] + b"\r\n", "top %d 1: %r" % (n, top[-80:]))
    else:
        check(top == want, "top %d of a header only" % n)
p.dele(2)
check(p.stat()[0] == count - 1, "dele hides")
try:
    p.retr(2); check(False, "retr of a deleted message")
except poplib.error_proto:
    pass
p.rset()
check(p.stat() == (count, total), "rset restores")
p.dele(1)
p.quit()

p = session()
check(p.stat()[0] == count - 1, "quit deleted one")
check(p.uidl()[1] == [b"%d %s" % (i, l.split()[1]) for i, l in enumerate(uids[1:], 1)],
      "uids follow their messages")
p.quit()
for x in problems: print(x)
print("OK" if not problems else "FAILED")
)PY";

TEST_F(PopClients, PythonPoplibFetchesEveryMessageAsStoredWithTheListedSizes) {
  std::string hexes = "[";
  for (const std::string& m : Messages())
    hexes += (hexes.size() > 1 ? ",\"" : "\"") + Hex(m) + "\"";
  hexes += "]";
  const auto r =
      RunProgram({"/usr/bin/python3", "-c", kPoplibScript, std::to_string(port_)}, hexes);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("OK\n")) << r.out << r.err;
}

TEST_F(PopClients, FetchmailDeliversBodiesUnchangedWithoutLengthWarningsAndRemembersUids) {
  const std::string rc = work_ + "/fetchmailrc";
  core_test::WriteFile(rc,
                       "set no syslog\n"
                       "poll 127.0.0.1 with protocol pop3 port " +
                           std::to_string(port_) +
                           " uidl\n"
                           "  user \"alpha\" there with password \"pw-alpha\""
                           "  sslproto '' options keep no rewrite no stripcr mda \"cat > " +
                           work_ + "/msg.$$\"\n");
  ::chmod(rc.c_str(), 0600);
  auto fetch = [&](const std::vector<std::string>& extra) {
    // A lock file of its own: fetchmail refuses to run beside another copy with the same one.
    std::vector<std::string> argv = {"fetchmail", "-f",           rc,  "-i", work_ + "/ids",
                                     "--pidfile", work_ + "/pid", "-v"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return RunProgram(argv, "", 60000);
  };
  auto r = fetch({});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ((r.out + r.err).find("expected length"), std::string::npos) << r.out << r.err;
  auto delivered = core_test::FolderNames(work_);
  std::erase_if(delivered, [](const std::string& n) { return !n.starts_with("msg."); });
  ASSERT_EQ(delivered.size(), Messages().size()) << r.out << r.err;
  std::vector<std::string> bodies;
  for (const std::string& n : delivered) {
    const std::string text = core_test::ReadFile(work_ + "/" + n);
    bodies.push_back(text.substr(text.find("\r\n\r\n") + 4));
  }
  for (const std::string& m : Messages()) {
    const size_t split = m.find("\r\n\r\n");
    if (split == std::string::npos) continue;
    // A message ends in CR LF on the wire (the store keeps none at the end of its data).
    const std::string body = m.substr(split + 4) + (m.ends_with("\r\n") ? "" : "\r\n");
    EXPECT_NE(std::find(bodies.begin(), bodies.end(), body), bodies.end()) << m.substr(0, 40);
  }
  // With the UIDs remembered, a second run fetches nothing; --all fetches everything again.
  r = fetch({});
  EXPECT_EQ(r.status, 1) << r.out << r.err;  // 1: no mail
  r = fetch({"--all"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ((r.out + r.err).find("expected length"), std::string::npos);
  EXPECT_EQ(Files("alpha").size(), Messages().size());  // "keep"
}

TEST_F(PopClients, CurlRetrievesListsTopsAndDeletes) {
  const std::string url = "pop3://127.0.0.1:" + std::to_string(port_) + "/";
  auto curl = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {"curl", "-sS", "--max-time", "20", "-u", "alpha:pw-alpha"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return RunProgram(argv);
  };
  const std::vector<std::string> messages = Messages();
  for (size_t i = 0; i < messages.size(); ++i) {
    const auto r = curl({url + std::to_string(i + 1)});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string& m = messages[i];
    EXPECT_EQ(r.out, m.ends_with("\r\n") ? m : m + "\r\n") << "message " << i + 1;
  }
  auto r = curl({url});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("1 ")) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), long(messages.size()));
  r = curl({url, "-X", "TOP 1 0"});
  EXPECT_EQ(r.out, "From: a@example.com\r\nSubject: plain\r\n\r\n");
  r = curl({url, "-X", "DELE 1", "-I"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Files("alpha").size(), messages.size() - 1);
}

}  // namespace
