#include "core/options.h"

#include <gtest/gtest.h>

#include <string>

#include "rt/fixed.h"

namespace {

TEST(Options, LayoutIsTheFieldTable) {
  const rt::RecordLayout& l = core::OptionsRecord::Layout();
  ASSERT_EQ(l.Count(), 81);
  size_t bytes = 0;
  for (int i = 1; i <= l.Count(); ++i) bytes += l.Field(i).size;
  EXPECT_EQ(bytes, 2332u);
  EXPECT_EQ(l.FieldName(1), "COLLECTIDLETIMEOUT");
  EXPECT_EQ(l.FieldName(70), "SMTPSERVERALLOWEMTPYFROM");
  EXPECT_EQ(l.FieldName(81), "WIZARDDONTLOAD");
  EXPECT_EQ(l.Find("sendmaxthreads"), l.Find("SendMaxThreads"));
  EXPECT_EQ(l.Field(l.Find("POPSERVERIP")).size, 16u);
  EXPECT_EQ(l.Field(l.Find("SendRelayServer")).size, 256u);
}

TEST(Options, ValidationHoldsPortsAndThreads) {
  struct Case {
    int32_t smtp, pop, relay, threads;
    int changed;
    int32_t smtp_after, pop_after, relay_after, threads_after;
  } cases[] = {
      {25, 110, 25, 5, 0, 25, 110, 25, 5},
      {0, 70000, -1, 21, 4, 25, 110, 25, 20},
      {65535, 1, 587, 0, 1, 65535, 1, 587, 1},
      {2525, 1110, 25, 20, 0, 2525, 1110, 25, 20},
  };
  for (const Case& c : cases) {
    core::OptionsRecord o;
    o.SMTPServerPort = c.smtp;
    o.POPServerPort = c.pop;
    o.SendRelayPort = c.relay;
    o.SendMaxThreads = c.threads;
    EXPECT_EQ(core::ValidateOptions(o), c.changed);
    EXPECT_EQ(o.SMTPServerPort, c.smtp_after);
    EXPECT_EQ(o.POPServerPort, c.pop_after);
    EXPECT_EQ(o.SendRelayPort, c.relay_after);
    EXPECT_EQ(o.SendMaxThreads, c.threads_after);
  }
}

}  // namespace
