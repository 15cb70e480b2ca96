// A fixed number of places for costly work, so that many requests at once cannot take every
// processor: the work runs only while it holds a place, and waits for one no longer than its deadline.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

#include "base/deadline.h"

namespace sfprom::http {

// Safe to use from any thread; must outlive every place it gave.
class Slots {
 public:
  // A place taken; given back when destroyed.
  class Held {
   public:
    explicit Held(Slots& slots) : slots_(&slots) {}
    Held(Held&& other) noexcept : slots_(std::exchange(other.slots_, nullptr)) {}
    Held& operator=(Held&& other) noexcept {
      if (this != &other) {
        if (slots_ != nullptr) slots_->release();
        slots_ = std::exchange(other.slots_, nullptr);
      }
      return *this;
    }
    ~Held() {
      if (slots_ != nullptr) slots_->release();
    }

   private:
    Slots* slots_;
  };

  explicit Slots(std::size_t count) : free_(count) {}

  // A place, at once when one is free; otherwise the first freed while the deadline is not over
  // (its requester, when it has one, is asked now and then whether it is still there). Nothing
  // once the deadline is over: the work should then not be done.
  [[nodiscard]] std::optional<Held> acquire(const Deadline& deadline);

 private:
  void release();

  std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t free_;
};

}  // namespace sfprom::http
