#include "console_text.h"

#include "libc_support.h"

namespace {

// `n` digits, most significant last in `rev`, behind the padding that makes `width`.
void put_digits(char const *rev, unsigned n, unsigned width, char pad)
{
  for (; width > n; --width)
    Console::put_stdout(pad);
  while (n)
    Console::put_stdout(rev[--n]);
}

} // namespace

namespace Console {

void put_text(char const *s)
{
  if (!uart())
    return;
  for (; *s; ++s)
    put_stdout(*s);
}

void put_text(char const *s, unsigned len)
{
  if (!uart())
    return;
  for (; len && *s; --len, ++s)
    put_stdout(*s);
}

void put_hex(unsigned long long v, unsigned width, char pad)
{
  if (!uart())
    return;
  char rev[16];
  unsigned n = 0;
  do
    {
      rev[n++] = "0123456789abcdef"[v & 15];
      v >>= 4;
  } while (v);
  put_digits(rev, n, width, pad);
}

void put_dec(unsigned long long v, unsigned width, char pad)
{
  if (!uart())
    return;
  char rev[20];
  unsigned n = 0;
  // A 64-bit division only while the value needs it; the rest in 32 bits, where a division
  // by 10 is a multiplication.
  for (; v >> 32; v /= 10)
    rev[n++] = char('0' + v % 10);
  unsigned long w = static_cast<unsigned long>(v);
  do
    {
      rev[n++] = char('0' + w % 10);
      w /= 10;
  } while (w);
  put_digits(rev, n, width, pad);
}

void put_signed(long long v)
{
  if (v < 0)
    put_text("-");
  put_dec(v < 0 ? 0ULL - static_cast<unsigned long long>(v) : v);
}

} // namespace Console
