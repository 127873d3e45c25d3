#include "rt/list_keys.h"

#include <gtest/gtest.h>

namespace {

TEST(ListKeys, TheStepLocatorsRule) {
  const std::vector<std::string> keys{"Able", "boss", "Brown", "Clerk", " Group"};
  const struct {
    int chosen, key, want;
  } cases[] = {
      {1, 'B', 2},  // the first that starts with it, case ignored
      {2, 'B', 3},  // one down while the next starts with it too
      {3, 'B', 3},  // and stays on the last of them
      {0, 'C', 4},   {5, 'A', 1},
      {1, 'D', 5},    // none starts with it, none is at or after it: the last row
      {1, 0x2D0, 0},  // no typed character
  };
  for (const auto& c : cases)
    EXPECT_EQ(rt::StepLocate(keys, c.chosen, c.key), c.want) << c.chosen << " " << c.key;
  EXPECT_EQ(rt::StepLocate({}, 0, 'A'), 0);
  EXPECT_EQ(rt::StepLocate({"Able", "Clerk"}, 1, 'B'), 2);  // the first at or after it
  EXPECT_EQ(rt::TypedChar('a'), 0);                         // keys come upper-case
}

}  // namespace
