// The property dialogs driven as the console drives them: each runs on a runtime thread of its
// own (its caller's thread), the test leaves input and reads the model.
#include "ui/property_dialogs.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "core/globals.h"
#include "core/ip_rules.h"
#include "rt/tests/ui_wait.h"
#include "rt/thread.h"
#include "rt/window.h"

namespace {

using rt_test::Eventually;

// A dialog running on a thread of its own; `body` calls it and keeps what it returned.
class Running {
 public:
  template <class F>
  Running(const std::string& procedure, F body) {
    thread_ = rt::Start([this, body] {
      body();
      done_.set_value();
    });
    EXPECT_TRUE(Eventually([&] {
      for (const rt::WindowInfo& w : rt::SnapshotWindows())
        if (w.procedure == procedure) id_ = w.id;
      return id_ != 0;
    }));
  }
  ~Running() {
    if (id_) rt::InputToWindow(id_, 0, rt::EVENT_CloseWindow, "", false);
    rt::Join(thread_, 5000);
  }
  rt::Control Control(const std::string& use) const {
    for (const rt::WindowInfo& w : rt::SnapshotWindows())
      if (w.id == id_)
        for (const rt::Control& c : w.controls)
          if (c.use == use) return c;
    return {};
  }
  bool Input(const std::string& use, int32_t event, const std::string& value = "",
             bool has_value = true) {
    return rt::InputToWindow(id_, Control(use).feq, event, value, has_value);
  }
  // Presses a button and waits until the dialog has returned.
  void Press(const std::string& use) {
    ASSERT_TRUE(Input(use, rt::EVENT_Accepted, "", false));
    ASSERT_EQ(done_.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    id_ = 0;
  }
  bool Shows(const std::string& use, const std::string& value) const {
    return Eventually([&] { return Control(use).value == value; });
  }

 private:
  rt::ThreadNo thread_ = 0;
  int id_ = 0;
  std::promise<void> done_;
};

class PropertyDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { rt::Attach("test"); }
  void TearDown() override { rt::Detach(); }
};

TEST_F(PropertyDialogTest, MailBoxIconWrapsRoundAndTheOutboxKeepsItsName) {
  uint8_t result = 9;
  core::MailBoxRecord row;
  row.MAILBOXNAME = core::ES_SYSTEM_OUTBOX;
  row.ICON = 1;
  {
    Running d("UpdateMailBox", [&] { ui::UpdateMailBox(result, row); });
    EXPECT_TRUE(Eventually([&] { return d.Control("?ImageIcon").picture == "~z_d_blue.ico"; }));
    EXPECT_FALSE(d.Control("?MailBoxName").enabled);
    EXPECT_FALSE(d.Input("?MailBoxName", rt::EVENT_Accepted, "inbox"));
    EXPECT_TRUE(d.Control("?Password").password);
    const struct {
      const char* typed;
      const char* shown;
      const char* picture;
    } spins[] = {{"-1", "20", "~z_d_outbox.ico"},
                 {"21", "0", "~z_d_blank.ico"},
                 {"10", "10", "~z_c_blue.ico"}};
    for (const auto& s : spins) {
      SCOPED_TRACE(s.typed);
      ASSERT_TRUE(d.Input("?_Icon", rt::EVENT_NewSelection, s.typed));
      // The picture follows the number the dialog keeps.
      EXPECT_TRUE(Eventually([&] { return d.Control("?ImageIcon").picture == s.picture; }));
      EXPECT_TRUE(d.Shows("?_Icon", s.shown));
    }
    ASSERT_TRUE(d.Input("?Password", rt::EVENT_Accepted, "changed"));
    d.Press("?ButtonOK");
  }
  EXPECT_EQ(result, 1);
  EXPECT_EQ(row.ICON, 10);
  EXPECT_EQ(row.PASSWORD.Str(), "changed");
  EXPECT_EQ(row.MAILBOXNAME.Raw().substr(0, 7), core::ES_SYSTEM_OUTBOX);

  // Cancel leaves the result 0.
  Running d("UpdateMailBox", [&] { ui::UpdateMailBox(result, row); });
  d.Press("?ButtonCancel");
  EXPECT_EQ(result, 0);
}

TEST_F(PropertyDialogTest, AliasMailBoxChoiceAndExternalAddress) {
  uint8_t result = 0;
  core::AliasRecord row;
  row.ALIAS = "sales";
  row.AMAILBOXNAME = "gone";  // no longer a mailbox
  row.EXTERNALADDRESS = "kept@example.net";
  Running d("UpdateAlias", [&] {
    // The drop list shows the caller's working mailboxes (the outbox first).
    for (const char* name : {core::ES_SYSTEM_OUTBOX, "alice", "bob"}) {
      core::qEditMailBoxes.rec = core::MailBoxRecord{};
      core::qEditMailBoxes.rec.MAILBOXNAME = name;
      core::qEditMailBoxes.Add();
    }
    ui::UpdateAlias(result, row);
  });
  EXPECT_TRUE(Eventually([&] { return d.Control("?ComboAliasMailBoxName").items.size() == 3; }));
  EXPECT_EQ(d.Control("?ComboAliasMailBoxName").value, "0");
  EXPECT_FALSE(d.Control("?ExternalAddress").enabled);
  ASSERT_TRUE(d.Input("?ComboAliasMailBoxName", rt::EVENT_NewSelection, "1"));
  EXPECT_TRUE(Eventually([&] { return d.Control("?ExternalAddress").enabled; }));
  ASSERT_TRUE(d.Input("?ComboAliasMailBoxName", rt::EVENT_NewSelection, "3"));
  EXPECT_TRUE(Eventually([&] { return !d.Control("?ExternalAddress").enabled; }));
  EXPECT_EQ(d.Control("?ExternalAddress").value, "kept@example.net");
  d.Press("?ButtonOK");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(row.AMAILBOXNAME.Str(), "bob");

  // A mailbox that is gone opens with no choice, and OK stores a blank mailbox.
  core::AliasRecord lost;
  lost.AMAILBOXNAME = "gone";
  Running again("UpdateAlias", [&] { ui::UpdateAlias(result, lost); });
  again.Press("?ButtonOK");
  EXPECT_TRUE(lost.AMAILBOXNAME.Empty());
}

TEST_F(PropertyDialogTest, IPFilterKindsDomainAndDNS) {
  struct Case {
    int32_t list;
    uint8_t kind;
    size_t items;
    const char* shown;  // the chosen row's text
  };
  const Case cases[] = {{core::kRulesSMTP, 3, 4, "Auto Blocked"},
                        {core::kRulesSMTP, 1, 4, "Incoming Only"},
                        {core::kRulesPOP, 1, 2, "Blocked"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    uint8_t result = 0;
    ui::IPFilterFields f{"10.0.0.0", "10.255.255.255", c.kind};
    Running d("UpdateIPFilter", [&] { ui::UpdateIPFilter(result, c.list, f); });
    EXPECT_TRUE(d.Shows("?AllowCombo", std::to_string(c.kind + 1)));
    const rt::Control combo = d.Control("?AllowCombo");
    ASSERT_EQ(combo.items.size(), c.items);
    EXPECT_EQ(combo.items[c.kind], c.shown);
    d.Press("?ButtonOK");  // untouched: the caller's kind comes back
    EXPECT_EQ(result, 1);
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.start_ip, "10.0.0.0");
  }

  uint8_t result = 0;
  core::DomainRecord domain;
  domain.DOMAIN = "<Enter domain>";
  {
    Running d("UpdateDomain", [&] { ui::UpdateDomain(result, domain); });
    ASSERT_TRUE(d.Input("?Domain", rt::EVENT_Accepted, "Example.COM"));
    d.Press("?ButtonOK");
  }
  EXPECT_EQ(domain.DOMAIN.Str(), "example.com");

  core::DNSServerRecord dns;
  dns.DNSSERVER = "<Enter IP Address>";
  Running d("UpdateDNS", [&] { ui::UpdateDNS(result, dns); });
  EXPECT_EQ(d.Control("?DNSServerSuggestions")
                .value.rfind("Enter your DNS Servers, otherwise try one of the following:", 0),
            0u);
  EXPECT_LE(d.Control("?DNSServerSuggestions").value.size(), 360u);
  d.Press("?ButtonOK");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(dns.DNSSERVER.Str(), "<Enter IP Address>");
}

// A check that refuses keeps the dialog open with its reason beside the fields and what was
// typed; once the entry is right OK closes it.
TEST_F(PropertyDialogTest, ARefusedEntryKeepsTheDialogOpenWithItsReason) {
  uint8_t result = 9;
  ui::IPFilterFields f{"10.0.0.1", "", 0};
  Running d("UpdateIPFilter", [&] {
    ui::UpdateIPFilter(result, core::kRulesPOP, f, [&] {
      return f.end_ip.empty() ? std::string("The end address \"\" is not an IP address.") : "";
    });
  });
  ASSERT_TRUE(d.Input("?ButtonOK", rt::EVENT_Accepted, "", false));
  EXPECT_TRUE(Eventually([&] {
    return d.Control("?RefusedEntry").text == "The end address \"\" is not an IP address.";
  }));
  EXPECT_EQ(d.Control("?gmd:StartIP").value, "10.0.0.1");
  ASSERT_TRUE(d.Input("?gmd:EndIP", rt::EVENT_Accepted, "10.0.0.9"));
  d.Press("?ButtonOK");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(f.end_ip, "10.0.0.9");
}

}  // namespace
