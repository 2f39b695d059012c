#pragma once

// A bounded wait: a device that never gets ready must not hang the system. A counter built
// with counter_val allows counter_val + 1 polls:
//
//   Poll_timeout_counter i(3000000);
//   while (i.test(!(regs->read32(STATUS) & READY)))
//     ;
//
// reads STATUS at most 3,000,001 times.

namespace Nq {

class Poll_timeout_counter
{
public:
  explicit Poll_timeout_counter(unsigned int counter_val) { set(counter_val); }

  void set(unsigned int counter_val)
  {
    _c = counter_val;
    _spent = false;
  }

  // `expression` is true while the awaited condition does not yet hold. Counts one poll;
  // true means "poll again", false means the condition holds or the budget is spent. Always
  // inline: in a poll loop it is a compare and a decrement beside the status read.
  template <typename T> __attribute__((always_inline)) bool test(T expression)
  {
    if (!expression)
      return false;
    if (_c == 0)
      {
        _spent = true;
        return false;
      }
    --_c;
    return true;
  }

  // True only when the last poll allowed found the condition still unmet, so a condition
  // met on that very poll is not mistaken for a timeout.
  bool timed_out() const { return _spent; }

private:
  unsigned int _c;
  bool _spent;
};

} // namespace Nq
