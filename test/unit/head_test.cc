/*
 * Checks call_ctors with functions that log their number in a shared vector, which each test
 * clears first.
 */
#include <vector>

#include <gtest/gtest.h>

#include "head.h"

namespace {

std::vector<int> calls;

void first()
{
  calls.push_back(1);
}

void second()
{
  calls.push_back(2);
}

TEST(Head, ConstructorsRunInTableOrderSkippingNullSlots)
{
  Ctor *table[] = { second, nullptr, first, second };
  calls.clear();
  call_ctors(table, table + 4);
  EXPECT_EQ(calls, (std::vector<int>{ 2, 1, 2 }));
}

TEST(Head, EmptyTableCallsNothing)
{
  // A filled slot, so that a call made despite the empty range would show in the log.
  Ctor *table[] = { first };
  calls.clear();
  call_ctors(table, table);
  EXPECT_TRUE(calls.empty());
}

} // namespace
