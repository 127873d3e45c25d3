#include "core/recipients.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/stores.h"
#include "mail_store_fixture.h"

namespace {

using core_test::FolderNames;

struct Resolved {
  std::vector<std::string> rows;  // "mailbox" or " outbox|address"
  std::vector<std::string> responses;
  int32_t reject = 0, type = core::TRQ_TypeRemote, done = 0;
};

Resolved Resolve(std::string_view alias, int32_t dont_use_postmaster, int32_t only_local) {
  rt::Queue<core::FindQueueType> result;
  rt::Queue<core::AutoResponseQueueType> responses;
  Resolved r;
  core::FindMailBoxesQueue(alias, dont_use_postmaster, only_local, result, r.reject, r.type, r.done,
                           0, responses);
  for (const core::FindQueueType& f : result.Rows()) {
    std::string row(f.MailBox.View());
    if (f.MailBox == core::ES_SYSTEM_OUTBOX) row += "|" + f.ExternalAddress.Str();
    r.rows.push_back(row);
  }
  for (const core::AutoResponseQueueType& a : responses.Rows())
    r.responses.push_back(a.MailBox.Str());
  return r;
}

// What a list of addresses resolved to: its distinct rows and answering mailboxes and the flags.
struct ListResolved {
  std::set<std::string> rows, responses;
  int32_t reject = 0, type = core::TRQ_TypeRemote, done = 0;
  bool operator==(const ListResolved&) const = default;
};

std::ostream& operator<<(std::ostream& os, const ListResolved& r) {
  return os << ::testing::PrintToString(r.rows) << " answers "
            << ::testing::PrintToString(r.responses) << " reject " << r.reject << " type " << r.type
            << " done " << r.done;
}

// Each address resolved in turn into one queue (the way a list always was), or the list at once.
ListResolved ResolveList(const std::vector<std::string>& addresses, int32_t only_local,
                         bool at_once, std::vector<std::string>* rows = nullptr) {
  rt::Queue<core::FindQueueType> result;
  rt::Queue<core::AutoResponseQueueType> responses;
  ListResolved r;
  if (at_once) {
    core::FindMailBoxesForList(addresses, core::TRQ_DontUsePostMaster, only_local, result, r.reject,
                               r.type, r.done, responses);
  } else {
    for (const std::string& a : addresses)
      core::FindMailBoxesQueue(a, core::TRQ_DontUsePostMaster, only_local, result, r.reject, r.type,
                               r.done, 0, responses);
  }
  for (const core::FindQueueType& f : result.Rows()) {
    std::string row(f.MailBox.View());
    if (f.MailBox == core::ES_SYSTEM_OUTBOX) row += "|" + f.ExternalAddress.Str();
    r.rows.insert(row);
    if (rows) rows->push_back(row);
  }
  for (const core::AutoResponseQueueType& a : responses.Rows()) r.responses.insert(a.MailBox.Str());
  return r;
}

class Recipients : public core_test::MailStoreTest {
 protected:
  void SetUp() override {
    MailStoreTest::SetUp();
    core::GlobalLock g;
    for (const char* d : {"local.test", "catch.test"}) {
      core::qDomains.rec.DOMAIN = d;
      core::qDomains.Add();
    }
    for (const char* m :
         {"bob", "info", "catchall", "chain1", "chain2", "chain3", "loop1", "loop2", "auto"})
      AddMailBox(m);
    Box("fwd", [](core::MailBoxRecord& r) {
      r.FORWARDONLY = 1;
      r.FORWARDADDRESS1 = "someone@remote.test";
    });
    Box("rej", [](core::MailBoxRecord& r) { r.REJECT = 1; });
    Box("rnull", [](core::MailBoxRecord& r) { r.REJECTNULL = 1; });
    Box("fwdlocal", [](core::MailBoxRecord& r) {
      r.FORWARDONLY = 1;
      r.FORWARDADDRESS1 = "unknown@local.test";
    });
    Box("chain1", [](core::MailBoxRecord& r) { r.FORWARDADDRESS1 = "chain2@local.test"; });
    Box("chain2", [](core::MailBoxRecord& r) { r.FORWARDADDRESS1 = "chain3@local.test"; });
    Box("loop1", [](core::MailBoxRecord& r) { r.FORWARDADDRESS1 = "loop2@local.test"; });
    Box("loop2", [](core::MailBoxRecord& r) { r.FORWARDADDRESS1 = "LOOP1@local.test"; });
    Box("auto", [](core::MailBoxRecord& r) { r.AUTORESPONSEFLAG = 1; });
    Alias("postmaster", "bob");
    Alias("*@catch.test", "catchall");
    Alias("info@catch.test", "info");
    Alias("a#a@catch.test", "alpha");
    Alias("ext@local.test", core::ES_SYSTEM_OUTBOX, "far@remote.test");
    Alias("autoalias@local.test", "auto");
  }
  static void Box(const std::string& name, void (*set)(core::MailBoxRecord&)) {
    core::GlobalLock g;
    for (core::MailBoxRecord& r : core::qMailBoxes.Rows())
      if (r.MAILBOXNAME == name) return set(r);
    AddMailBox(name);
    set(core::qMailBoxes.Rows().back());
  }
  static void Alias(const std::string& alias, const std::string& box,
                    const std::string& external = "") {
    core::GlobalLock g;
    core::qAliases.rec = core::AliasRecord{};
    core::qAliases.rec.ALIAS = alias;
    core::qAliases.rec.AMAILBOXNAME = box;
    core::qAliases.rec.EXTERNALADDRESS = external;
    core::qAliases.Add();
  }
  static void RemovePostmasterAliases() {
    core::GlobalLock g;
    auto& rows = core::qAliases.Rows();
    std::erase_if(rows, [](const core::AliasRecord& a) { return a.ALIAS == "postmaster"; });
  }
};

TEST_F(Recipients, Table) {
  using V = std::vector<std::string>;
  const struct {
    const char* alias;
    int32_t dont_use_postmaster, only_local;
    V rows;
    int32_t reject, type, done;
    V responses;
  } cases[] = {
      {"<Bob@Local.Test>", 1, 0, {"bob"}, 0, 100, 1, {}},
      {"bob@local.test   ", 1, 0, {"bob"}, 0, 100, 1, {}},
      {"x@remote.test", 1, 0, {" outbox|x@remote.test"}, 0, 101, 1, {}},
      {"<X@Remote.Test>", 1, 0, {" outbox|<X@Remote.Test>"}, 0, 101, 1, {}},  // as given
      {"x@remote.test", 1, 1, {}, 0, 101, 0, {}},
      {"x@remote.test", 1, 2, {}, 0, 101, 0, {}},
      {"x@remote.test", 0, 0, {"bob"}, 0, 100, 1, {}},      // postmaster for unknown remote
      {"nobody@local.test", 1, 0, {"bob"}, 0, 100, 1, {}},  // local: postmaster always
      {"nobody@local.test", 1, 1, {"bob"}, 0, 100, 1, {}},
      {"postmaster", 1, 1, {"bob"}, 0, 100, 1, {}},
      {"zed", 1, 0, {" outbox|zed"}, 0, 101, 1, {}},       // a bare unknown name is sent on
      {"info@catch.test", 1, 0, {"info"}, 0, 100, 1, {}},  // more specific than "*"
      {"who@catch.test", 1, 0, {"catchall"}, 0, 100, 1, {}},
      {"abca@catch.test", 1, 0, {"alpha"}, 0, 100, 1, {}},  // "#" kept, "*" dropped
      {"a@catch.test", 1, 0, {"catchall"}, 0, 100, 1, {}},  // "a#a" needs two letters
      {"ext@local.test", 1, 0, {" outbox|far@remote.test"}, 0, 101, 1, {}},
      // found locally (type 100), so the forward leaves without relaying rights
      {"fwd@local.test", 1, 0, {" outbox|someone@remote.test"}, 0, 100, 1, {}},
      {"fwd@local.test", 1, 2, {" outbox|someone@remote.test"}, 0, 100, 1, {}},
      {"fwd@local.test", 1, 1, {}, 0, 100, 1, {}},  // forward-only, nothing may leave
      {"rej@local.test", 1, 0, {}, 1, 100, 1, {}},
      {"rnull@local.test", 1, 0, {}, 0, 100, 1, {}},
      {"chain1@local.test", 1, 0, {"chain1", "chain2"}, 0, 100, 1, {}},  // one level only
      {"loop1@local.test", 1, 0, {"loop1", "loop2"}, 0, 100, 1, {}},
      {"AUTO@local.test", 1, 0, {"auto"}, 0, 100, 1, {"auto"}},
      {"autoalias@local.test", 1, 0, {"auto"}, 0, 100, 1, {}},  // aliases never answer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.alias << " (" << c.dont_use_postmaster << ", " << c.only_local << ")");
    const Resolved r = Resolve(c.alias, c.dont_use_postmaster, c.only_local);
    EXPECT_EQ(r.rows, c.rows);
    EXPECT_EQ(r.reject, c.reject);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.done, c.done);
    EXPECT_EQ(r.responses, c.responses);
  }
  EXPECT_EQ(core::qAliases.Records(), 6u);  // nothing was added
}

// A list resolved at once reaches what its addresses resolved one by one into one queue reach:
// a "*" row and an unknown local name's fallback only while nothing was found before them, a
// row that forwarding added has its own forwarding followed by the next address. Its rows come
// sorted by mailbox, each once.
TEST_F(Recipients, AListAtOnceResolvesAsItsAddressesOneByOne) {
  using V = std::vector<std::string>;
  const V lists[] = {
      {"info@catch.test", "who@catch.test"},
      {"who@catch.test", "info@catch.test"},
      {"bob@local.test", "nobody@local.test"},
      {"nobody@local.test", "bob@local.test"},
      {"chain1@local.test"},
      {"chain1@local.test", "info@catch.test"},
      {"chain1@local.test", "info@catch.test", "bob@local.test"},
      {"info@catch.test", "chain1@local.test", "chain1@local.test", "bob@local.test"},
      {"loop1@local.test", "loop2@local.test", "bob@local.test"},
      {"fwd@local.test", "fwd@local.test", "ext@local.test", "x@remote.test", "ext@local.test"},
      {"x@remote.test", "bob@local.test", "y@remote.test", "x@remote.test"},
      {"rej@local.test", "bob@local.test"},
      {"rnull@local.test", "fwdlocal@local.test", "info@catch.test"},
      {"auto@local.test", "AUTO@local.test", "autoalias@local.test", "<Bob@Local.Test>"},
      {"abca@catch.test", "who@catch.test", "a@catch.test"},
      {},
  };
  for (const V& list : lists)
    for (int32_t only_local : {core::TRQ_LocalOrRemote, core::TRQ_LocalOrSpecificRemote}) {
      SCOPED_TRACE(::testing::PrintToString(list) + " " + std::to_string(only_local));
      V rows;
      const ListResolved at_once = ResolveList(list, only_local, true, &rows);
      EXPECT_EQ(at_once, ResolveList(list, only_local, false));
      EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return a.substr(0, a.find('|')) < b.substr(0, b.find('|'));
      }));
      EXPECT_EQ(rows.size(), at_once.rows.size());
    }
  EXPECT_EQ(core::qAliases.Records(), 6u);
}

// A list naming 125 and then 1000 of 2000 mailboxes (every tenth forwarding to another): the
// rows looked at per address stay within twice as many. Resolved one by one into one queue,
// each address sorted, tidied and walked the whole queue, each row looking through every
// mailbox.
TEST_F(Recipients, AListCostsWorkLinearInItsAddresses) {
  auto name = [](int i) {
    std::string n = std::to_string(i);
    return "user" + std::string(4 - n.size(), '0') + n;
  };
  for (int i = 0; i < 2000; ++i) {
    AddMailBox(name(i));
    if (i % 10 == 0)
      Box(name(i), [](core::MailBoxRecord& r) { r.FORWARDADDRESS1 = "info@local.test"; });
  }
  const int sizes[] = {125, 1000};
  double per_address[2] = {};
  for (int k = 0; k < 2; ++k) {
    std::vector<std::string> addresses;
    for (int i = 0; i < sizes[k]; ++i) addresses.push_back(name(i * 2) + "@Local.Test");
    rt::Queue<core::FindQueueType> result;
    rt::Queue<core::AutoResponseQueueType> responses;
    int32_t reject = 0, type = core::TRQ_TypeRemote, done = 0;
    const uint64_t before = core::RecipientRowsVisited();
    core::FindMailBoxesForList(addresses, core::TRQ_DontUsePostMaster,
                               core::TRQ_LocalOrSpecificRemote, result, reject, type, done,
                               responses);
    per_address[k] = double(core::RecipientRowsVisited() - before) / sizes[k];
    EXPECT_EQ(result.Records(), size_t(sizes[k]) + 1);  // and "info", where they forward
    EXPECT_EQ(type, core::TRQ_TypeLocal);
  }
  EXPECT_LE(per_address[1], 2 * per_address[0]) << per_address[0] << " " << per_address[1];
}

// Without a postmaster alias the first mailbox becomes the postmaster, once: one alias, one
// notice, across any number of calls.
TEST_F(Recipients, PostmasterMadeOnce) {
  RemovePostmasterAliases();
  core::GlobalOptions.PostMasterName = "Post Master";
  core::GlobalOptions.PostMasterEmail = "pm@local.test";
  for (int i = 0; i < 2; ++i) {
    const Resolved r = Resolve("nobody@local.test", 1, 0);
    EXPECT_EQ(r.rows, std::vector<std::string>{"alpha"});
    EXPECT_EQ(r.type, core::TRQ_TypeLocal);
  }
  int made = 0;
  for (const core::AliasRecord& a : core::qAliases.Rows())
    if (a.ALIAS == "postmaster") made += a.AMAILBOXNAME == "alpha";
  EXPECT_EQ(made, 1);
  const auto notices = FolderNames(Folder("alpha"));
  ASSERT_EQ(notices.size(), 1u);
  const std::string text = core_test::ReadFile(Folder("alpha") + "/" + notices[0]);
  EXPECT_EQ(text.rfind("To: postmaster\r\nFrom: Post Master<pm@local.test>\r\n"
                       "Subject: Your account has been set up as the mail postmaster\r\n\r\n",
                       0),
            0u);
  EXPECT_TRUE(text.ends_with("should you want to change this."));
  EXPECT_NE(core_test::ReadFile(dir_ + "/Aliases.xml").find("<alias>postmaster</alias>"),
            std::string::npos);
}

// A list whose first address makes the postmaster: the alias is made once and the notice
// stored after the lock is let go (the lock check would stop on a file written under it); the
// addresses after it are resolved on.
TEST_F(Recipients, AListMakesThePostmasterOnce) {
  RemovePostmasterAliases();
  const ListResolved r =
      ResolveList({"nobody@local.test", "bob@local.test", "who@local.test"}, 0, true);
  EXPECT_EQ(r.rows, (std::set<std::string>{"alpha", "bob"}));
  int made = 0;
  for (const core::AliasRecord& a : core::qAliases.Rows())
    if (a.ALIAS == "postmaster") made += a.AMAILBOXNAME == "alpha";
  EXPECT_EQ(made, 1);
  EXPECT_EQ(FolderNames(Folder("alpha")).size(), 1u);
}

// The fallback inside a forwarding lookup finds the existing postmaster alias: no second alias
// and no notice.
TEST_F(Recipients, ForwardedUnknownLocalNameUsesTheExistingPostmaster) {
  const Resolved r = Resolve("fwdlocal@local.test", 1, 0);
  EXPECT_EQ(r.rows, std::vector<std::string>{"bob"});
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(core::qAliases.Records(), 6u);
  EXPECT_TRUE(FolderNames(Folder("bob")).empty());
}

// A postmaster that forwards, discards or rejects: an unknown local name follows the
// postmaster's mailbox, and no second postmaster is made from the first ordinary mailbox.
TEST_F(Recipients, PostmasterFlagsAreFollowed) {
  using V = std::vector<std::string>;
  const struct {
    const char* what;
    void (*set)(core::MailBoxRecord&);
    V rows;
    int32_t reject, notices;
  } cases[] = {
      {"forward-only, remote",
       [](core::MailBoxRecord& r) {
         r.FORWARDONLY = 1;
         r.FORWARDADDRESS1 = "boss@remote.test";
       },
       {" outbox|boss@remote.test"},
       0,
       0},
      {"forward-only, local",
       [](core::MailBoxRecord& r) {
         r.FORWARDONLY = 1;
         r.FORWARDADDRESS1 = "info@local.test";
       },
       {"info"},
       0,
       0},
      {"kept and forwarded",
       [](core::MailBoxRecord& r) { r.FORWARDADDRESS1 = "info@local.test"; },
       {"bob", "info"},
       0,
       0},
      {"accept and discard", [](core::MailBoxRecord& r) { r.REJECTNULL = 1; }, {}, 0, 0},
      {"rejected", [](core::MailBoxRecord& r) { r.REJECT = 1; }, {}, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Box("bob", [](core::MailBoxRecord& r) {
      r.FORWARDONLY = r.REJECT = r.REJECTNULL = 0;
      r.FORWARDADDRESS1 = "";
    });
    Box("bob", c.set);
    int notices = 0;
    core::SetNoticeSink([&](std::string_view) { ++notices; });
    const Resolved r = Resolve("nobody@local.test", 1, 0);
    core::SetNoticeSink(nullptr);
    EXPECT_EQ(r.rows, c.rows);
    EXPECT_EQ(r.reject, c.reject);
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(notices, c.notices);
    EXPECT_EQ(core::qAliases.Records(), 6u);
    EXPECT_TRUE(FolderNames(Folder("alpha")).empty());
  }
}

// With no postmaster, a forwarding address of a local domain that names no mailbox is never
// sent on: it is logged and the outermost fallback places the message.
TEST_F(Recipients, UnknownLocalForwardWithoutPostmasterIsNotSentOn) {
  RemovePostmasterAliases();
  const Resolved r = Resolve("fwdlocal@local.test", 1, 0);
  EXPECT_EQ(r.rows, std::vector<std::string>{"alpha"});
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(FolderNames(Folder("alpha")).size(), 1u);  // the postmaster notice
  core::GlobalLock g;
  EXPECT_TRUE(std::any_of(trace_.begin(), trace_.end(), [](const std::string& t) {
    return t.find("unknown@local.test has no mailbox and there is no postmaster") !=
           std::string::npos;
  })) << ::testing::PrintToString(trace_);
}

// No mailbox at all: a notice, never a wait for an operator; the address is sent on as the
// designed fallback leaves it.
TEST_F(Recipients, NoMailboxAtAll) {
  RemovePostmasterAliases();
  {
    core::GlobalLock g;
    std::erase_if(core::qMailBoxes.Rows(),
                  [](const core::MailBoxRecord& m) { return !(m.MAILBOXNAME == " outbox"); });
  }
  std::vector<std::string> notices;
  core::SetNoticeSink([&](std::string_view t) { notices.emplace_back(t); });
  const Resolved r = Resolve("nobody@local.test", 1, 0);
  core::SetNoticeSink(nullptr);
  EXPECT_EQ(r.rows, std::vector<std::string>{" outbox|postmaster"});
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0],
            "This program requires a 'postmaster' alias to be created. Please create a mailbox "
            "and a 'postmaster' alias.");
}

// Resolutions on two threads while a third commits new aliases lists: each answer is one of
// the two lists' answers.
TEST_F(Recipients, ConcurrentWithAliasCommits) {
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  auto resolver = [&] {
    for (int i = 0; i < 300; ++i) {
      const Resolved r = Resolve("info@catch.test", 1, 0);
      if (r.rows != std::vector<std::string>{"info"} && r.rows != std::vector<std::string>{"bob"})
        ++bad;
    }
  };
  std::thread committer([&] {
    for (int i = 0; i < 100 && !stop; ++i) {
      core::xmlAliases.E_SyncEditCopy(0);
      for (core::AliasRecord& a : core::qEditAliases.Rows())
        if (a.ALIAS == "info@catch.test") a.AMAILBOXNAME = (i % 2) ? "info" : "bob";
      core::GlobalLock g;
      core::xmlAliases.ALIASESCHANGED = 1;
      core::xmlAliases.E_SyncEditCopy(1);
      core::xmlAliases.ALIASESCHANGED = 0;
    }
  });
  std::thread a(resolver), b(resolver);
  a.join();
  b.join();
  stop = true;
  committer.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
