// The SMTP address rules as the main window loads them at start: an old "yes" is warned of
// before it is saved as Allow Relaying, a rule whose address cannot be read matches nothing,
// and the list is left in evaluation order.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/notice.h"
#include "server/ip_rules.h"
#include "server/window/tests/main_window_fixture.h"

namespace main_test {
namespace {

TEST_F(MainWindowTest, SMTPRulesAreLoadedWithAWarningForAnOldYesAndInEvaluationOrder) {
  struct Rule {
    const char *from, *to, *kind;
  };
  const Rule rules[] = {{"10.0.0.0", "10.0.0.255", "Blocked"},
                        {"10.0.0.0", "10.255.255.255", "yes"},
                        {"10.1.0.x", "10.1.0.9", "Blocked"}};
  {
    core::GlobalLock g;
    for (const Rule& r : rules) {
      core::qIpRulesSMTP.rec = {};
      core::qIpRulesSMTP.rec.STARTIPSTR = r.from;
      core::qIpRulesSMTP.rec.ENDIPSTR = r.to;
      core::qIpRulesSMTP.rec.ALLOWSTR = r.kind;
      core::qIpRulesSMTP.Add();
    }
  }
  core::xmlIpRulesSMTP.Save();  // outside the process lock, as the program saves
  {
    core::GlobalLock g;
    core::qIpRulesSMTP.Free();
  }
  std::mutex m;
  std::vector<std::string> notices;
  const core::NoticeSink before = core::SetNoticeSink([&](std::string_view text) {
    std::lock_guard<std::mutex> g(m);
    notices.emplace_back(text);
  });
  ASSERT_TRUE(StartMain());
  core::SetNoticeSink(before);

  const std::string warning =
      "Warning: IP Rule 2 10.0.0.0 to 10.255.255.255 said \"yes\": read and saved as Allow "
      "Relaying (these addresses may relay mail anywhere)";
  bool logged = false;
  std::vector<std::string> lines;
  {
    core::GlobalLock g;
    for (const core::LogSMTPServerRecord& r : core::qLogSMTPServer.Rows()) {
      logged |= r.TEXT.Str() == warning && r.TYPE_TEXT == core::ESLog_Warning;
      lines.push_back(r.TEXT.Str());
    }
  }
  EXPECT_TRUE(logged);
  // The default kind (1) is named as it is, not as "Disallow All"; each rule with its kind.
  for (const char* line :
       {"IP Rule Default => Incoming Only", "IP Rule 1 10.0.0.0 to 10.0.0.255 => Blocked :"})
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
  std::lock_guard<std::mutex> g(m);
  EXPECT_EQ(std::count(notices.begin(), notices.end(), warning), 1);
  EXPECT_EQ(std::count_if(notices.begin(), notices.end(),
                          [](const std::string& n) {
                            return n.find(
                                       "10.1.0.x to 10.1.0.9 has an address that cannot be "
                                       "read; it matches no address.") != std::string::npos;
                          }),
            1);
  const std::string saved = rt_test::ReadAll(data_ / "IpRulesSMTP.xml");
  EXPECT_NE(saved.find("<allowstr>Allow Relaying</allowstr>"), std::string::npos) << saved;
  EXPECT_EQ(saved.find(">yes<"), std::string::npos) << saved;
  // The Blocked range shares its first address with the wider one and still blocks.
  EXPECT_EQ(server::GetSMTPRuleKind("10.0.0.5"), 2);
  EXPECT_EQ(server::GetSMTPRuleKind("10.0.1.5"), 0);
  EXPECT_EQ(server::GetSMTPRuleKind("10.1.0.5"), 0) << "the unreadable rule matches nothing";
}

}  // namespace
}  // namespace main_test
