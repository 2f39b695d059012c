#pragma once

// Console output without the C library's formatter, for the lines the boot prints many of
// (the region and RAM lists, the module moves): each function puts exactly the characters
// that printf puts for the conversion named beside it, for a small part of the instructions.
// The characters go into standard output's buffer, behind whatever printf put there before;
// without a console nothing is formatted, as with printf.

namespace Console {

// "%s"
void put_text(char const *s);
// "%.*s": at most `len` characters of `s`, fewer when its NUL comes first.
void put_text(char const *s, unsigned len);
// "%*llx" (`pad` a blank) and "%0*llx" (`pad` '0'): lower-case digits, at least `width`
// characters, padded in front.
void put_hex(unsigned long long v, unsigned width = 0, char pad = ' ');
// "%*llu" and "%0*llu", the same way in decimal.
void put_dec(unsigned long long v, unsigned width = 0, char pad = ' ');
// "%lld": a minus sign in front of a negative value.
void put_signed(long long v);

} // namespace Console
