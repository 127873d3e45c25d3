// The recipient-check plug-in, built by the test from smtp_stub_plugin.c and loaded from the
// program folder; and the plug-in missing.
#include <gtest/gtest.h>

#include "core/brand.h"
#include "core/globals.h"
#include "core/options.h"
#include "rt/dll.h"
#include "rt/trace.h"
#include "server/smtp/tests/smtp_test_host.h"

namespace {

using smtptest::PacketServer;
using smtptest::RunProgram;

class Stub : public core_test::MailStoreTest {
 protected:
  void SetUp() override {
    MailStoreTest::SetUp();
    old_folder_ = rt::ProgramFolder();
    core::GlobalBrand().INFO.APPNAME = "A";
    core::GlobalOptions.VirusNoWarning = 0;
    core::GlobalOptions.STUBUSE = 1;
    core::GlobalOptions.IPRulesSMTPDefault = 0;
    core::GlobalLock g;
    core::qDomains.rec.DOMAIN = "example.com";
    core::qDomains.Add();
  }
  void TearDown() override {
    rt::SetProgramFolder(old_folder_);
    MailStoreTest::TearDown();
  }
  // Builds the plug-in into the data folder and makes that the program folder.
  void BuildPlugin() {
    std::string out;
    ASSERT_EQ(RunProgram({"cc", "-shared", "-fPIC", "-O1", "-o", dir_ + "/Stub.so",
                          std::string(MS_SOURCE_DIR) + "/server/smtp/tests/smtp_stub_plugin.c"},
                         "", out),
              0)
        << out;
    rt::SetProgramFolder(dir_);
  }
  // Sends one message to the recipients; returns the final reply.
  std::string Send(PacketServer& s, const std::vector<std::string>& to, const std::string& data) {
    s.Packet(1, "MAIL FROM:<s@r.example>\r\n");
    for (const std::string& t : to) s.Packet(1, "RCPT TO:<" + t + ">\r\n");
    s.Packet(1, "DATA\r\n");
    s.Take();
    s.Packet(1, data + "\r\n.\r\n");
    return s.Take();
  }
  std::vector<std::string> Messages(const std::string& mailbox) {
    std::vector<std::string> out;
    for (const std::string& n : core_test::FolderNames(Folder(mailbox)))
      if (n.ends_with(".eml")) out.push_back(core_test::ReadFile(Folder(mailbox) + "/" + n));
    return out;
  }
  std::string old_folder_;
};

TEST_F(Stub, ThePluginRewritesRecipientsAndDataWithinItsBoundsOrIsIgnored) {
  BuildPlugin();
  PacketServer s;
  s.store_threads = 0;
  s.Init(net::NET_SimplrIzavud);
  s.Connect(1);
  EXPECT_EQ(Send(s, {"alpha@example.com"}, "X-Stub: rewrite\r\n\r\nx"),
            "250 Message received okay\r\n");
  EXPECT_TRUE(Messages("alpha").empty());
  ASSERT_EQ(Messages("beta").size(), 1u);
  EXPECT_NE(Messages("beta")[0].find("RCPT TO: <changed@example.com>"), std::string::npos);
  ASSERT_EQ(Messages(" outbox").size(), 1u);

  EXPECT_EQ(Send(s, {"alpha@example.com"}, "X-Stub: fail\r\n\r\nx"),
            "250 Message received okay\r\n");
  EXPECT_EQ(Messages("alpha").size(), 1u) << "a failing plug-in changes nothing";

  EXPECT_EQ(Send(s, {"alpha@example.com"}, "X-Stub: none\r\n\r\nx"),
            "250 Message received okay (but internally rejected)\r\n");

  EXPECT_EQ(Send(s, {"alpha@example.com"}, "X-Stub: shorten\r\n\r\nx"),
            "250 Message received okay\r\n");
  EXPECT_TRUE(Messages("alpha").back().ends_with("\r\nX-Stub: shorte"));
  EXPECT_EQ(Send(s, {"alpha@example.com"}, "X-Stub: grow"), "250 Message received okay\r\n");
  EXPECT_TRUE(Messages("alpha").back().ends_with("\r\nX-Stub: grow\r\nEXTRA"));

  // Count, strings and length out of bounds: held to what the plug-in was given.
  EXPECT_EQ(Send(s, {"alpha@example.com"}, "X-Stub: hostile"), "250 Message received okay\r\n");
  const auto beta = Messages("beta");
  ASSERT_EQ(beta.size(), 2u);
  EXPECT_NE(beta[1].find("RCPT TO: <" + std::string(81, 'A') + ">"), std::string::npos);
  EXPECT_EQ(Messages(" outbox").size(), 1u) << "only one row is read however many it claims";

  // Sixty recipients cannot all reach the plug-in: its changes are not taken, nobody is lost.
  std::vector<std::string> many;
  for (int i = 0; i < 60; ++i) many.push_back("r" + std::to_string(i) + "@remote.example");
  EXPECT_EQ(Send(s, many, "X-Stub: rewrite"), "250 Message received okay\r\n");
  EXPECT_EQ(Messages(" outbox").size(), 61u);
  s.Kill();
}

TEST_F(Stub, AMissingPluginIsTracedAndTheMessageStoredAsItIs) {
  rt::SetProgramFolder(dir_);  // no Stub.so there
  std::vector<std::string> trace;
  const int id = rt::AddTraceCapture([&](std::string_view l) { trace.emplace_back(l); });
  PacketServer s;
  s.store_threads = 0;
  s.Init(net::NET_SimplrIzavud);
  s.Connect(1);
  EXPECT_EQ(Send(s, {"alpha@example.com"}, "X-Stub: none"), "250 Message received okay\r\n");
  EXPECT_EQ(Send(s, {"alpha@example.com"}, "X-Stub: none"), "250 Message received okay\r\n");
  rt::RemoveTraceCapture(id);
  EXPECT_EQ(Messages("alpha").size(), 2u);
  int traced = 0;
  for (const std::string& l : trace)
    traced += l.ends_with("] - Could not load Stub for CheckRecipients");
  EXPECT_EQ(traced, 2);
  s.Kill();
}

}  // namespace
