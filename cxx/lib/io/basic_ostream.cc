/*
 * Converts integers to digits in stack buffers and passes them, like text, to the back end's
 * virtual write. The << operators call the stream, which forwards to its back end. The base is
 * kept in that back end, so a modifier sent to one stream also changes later integers of another
 * stream sharing it.
 */
#include "basic_ostream.h"

namespace Nq {

IOModifier const hex(16);
IOModifier const dec(10);

// Both stay silent until the console sets them up (iostream_init).
BasicOStream cout(nullptr);
BasicOStream cerr(nullptr);

static char const hex_chars[] = "0123456789abcdef";

// Digits of c in `base`, least significant last, written backwards from `end`; at most
// `max` of them. Returns the first digit.
static char *digits(unsigned long long c, unsigned base, char *end, unsigned max)
{
  char *p = end;
  if (c == 0)
    *--p = '0';
  // The bound drops the most significant digits: base 2 with max 30 keeps the low 30 bits. The
  // base must lie between 2 and 16, the digits hex_chars holds.
  while (c && unsigned(end - p) < max)
    {
      *--p = hex_chars[c % base];
      c /= base;
    }
  return p;
}

// A modifier other than hex or dec leaves the base unchanged.
void IOBackend::write(IOModifier m)
{
  if (m == dec)
    int_mode = 10;
  else if (m == hex)
    int_mode = 16;
}

void IOBackend::write(unsigned long long c, int)
{
  // 20 characters just hold the largest value, 18446744073709551615, in base 10; base 16 needs 16.
  char buf[20];
  char *p = digits(c, int_mode, buf + sizeof(buf), sizeof(buf));
  write(p, buf + sizeof(buf) - p);
}

void IOBackend::write(long long c, int)
{
  char buf[20];
  // The magnitude as an unsigned value, so the most negative value converts too.
  unsigned long long m = c < 0 ? 0ULL - static_cast<unsigned long long>(c) : c;
  // One place stays free for the sign; the largest magnitude, 2^63, has 19 decimal digits. In base
  // 16, -255 prints as -ff.
  char *p = digits(m, int_mode, buf + sizeof(buf), sizeof(buf) - 1);
  if (c < 0)
    *--p = '-';
  write(p, buf + sizeof(buf) - p);
}

// For 0x1234 in base 16, len 6 with pad '0' gives 001234, len 2 gives 34 and len 0 gives 1234. The
// stored base plays no part.
void IOBackend::write(unsigned long long c, unsigned char base, unsigned char len, char pad)
{
  enum
  {
    Max = 30
  };
  char buf[Max];
  char *end = buf + Max;
  char *p = digits(c, base, end, Max);
  unsigned n = end - p;

  if (len > Max)
    len = Max;
  if (len > n)
    while (unsigned(end - p) < len)
      *--p = pad;
  else if (len && len < n)
    p = end - len; // keep the least significant digits
  write(p, end - p);
}

static unsigned length(const char *s)
{
  unsigned n = 0;
  while (s[n])
    ++n;
  return n;
}

BasicOStream &operator<<(BasicOStream &s, const char *str)
{
  s.write(str, length(str));
  return s;
}

BasicOStream &operator<<(BasicOStream &s, IOModifier m)
{
  s.write(m);
  return s;
}

BasicOStream &operator<<(BasicOStream &s, const void *p)
{
  // Saved and put back below, so that a pointer printed between decimal integers does not turn the
  // later ones to hex.
  IOBackend::Mode saved = s.be_mode();
  s.write(hex);
  s.write(static_cast<unsigned long long>(reinterpret_cast<unsigned long>(p)), -1);
  s.be_mode(saved);
  return s;
}

static BasicOStream &put_signed(BasicOStream &s, long long v)
{
  s.write(v, -1);
  return s;
}

static BasicOStream &put_unsigned(BasicOStream &s, unsigned long long v)
{
  s.write(v, -1);
  return s;
}

BasicOStream &operator<<(BasicOStream &s, signed char v)
{
  return put_signed(s, v);
}
BasicOStream &operator<<(BasicOStream &s, short v)
{
  return put_signed(s, v);
}
BasicOStream &operator<<(BasicOStream &s, int v)
{
  return put_signed(s, v);
}
BasicOStream &operator<<(BasicOStream &s, long v)
{
  return put_signed(s, v);
}
BasicOStream &operator<<(BasicOStream &s, long long v)
{
  return put_signed(s, v);
}
BasicOStream &operator<<(BasicOStream &s, unsigned char v)
{
  return put_unsigned(s, v);
}
BasicOStream &operator<<(BasicOStream &s, unsigned short v)
{
  return put_unsigned(s, v);
}
BasicOStream &operator<<(BasicOStream &s, unsigned v)
{
  return put_unsigned(s, v);
}
BasicOStream &operator<<(BasicOStream &s, unsigned long v)
{
  return put_unsigned(s, v);
}
BasicOStream &operator<<(BasicOStream &s, unsigned long long v)
{
  return put_unsigned(s, v);
}

} // namespace Nq
