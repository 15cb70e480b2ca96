#include "http/slots.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace sfprom::http {
namespace {

TEST(SlotsTest, PlacesAreGivenWhileFreeThenOnlyAsTheyAreGivenBack) {
  Slots slots(2);
  const Deadline past = Deadline(Deadline::Clock::now() - std::chrono::seconds(1));
  std::optional<Slots::Held> first = slots.acquire(past);  // a free place needs no waiting
  std::optional<Slots::Held> second = slots.acquire(past);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(slots.acquire(past));  // full, and no time to wait

  // A waiter without a time limit gets the place given back.
  std::optional<Slots::Held> third;
  std::thread waiter([&] { third = slots.acquire(Deadline()); });
  first.reset();
  waiter.join();
  EXPECT_TRUE(third);
  EXPECT_FALSE(slots.acquire(past));
  third.reset();
  EXPECT_TRUE(slots.acquire(past));
}

}  // namespace
}  // namespace sfprom::http
