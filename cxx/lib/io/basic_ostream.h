/*
 * Divides the work between BasicOStream, a thin handle that drops output while it has no back end,
 * and IOBackend, which formats integers and remembers the base. A derived back end has to supply
 * just the write of characters, where the integer writes end too. The << operators choose signed
 * or unsigned conversion by the argument's type.
 */
#pragma once

// A minimal output stream: text and integers through a replaceable back end, with modifiers
// that switch the integer base.

namespace Nq {

class IOModifier
{
public:
  constexpr explicit IOModifier(int m) : mod(m) {}
  bool operator==(IOModifier o) const { return mod == o.mod; }
  bool operator!=(IOModifier o) const { return mod != o.mod; }
  int mod;
};

extern IOModifier const hex;
extern IOModifier const dec;

class IOBackend
{
public:
  typedef int Mode;

  virtual ~IOBackend() {}
  // Gets len characters without a closing NUL. The integer writes pass a pointer into a stack
  // buffer, so an implementation must copy what it keeps after returning. An override hides the
  // other write overloads in the derived class; BasicOStream reaches them through its IOBackend
  // pointer.
  virtual void write(const char *str, unsigned len) = 0;

  void write(IOModifier m);
  // This and the next overload ignore len; the << operators pass -1.
  void write(long long c, int len);
  void write(unsigned long long c, int len);
  void write(unsigned long long c, unsigned char base, unsigned char len, char pad);

  Mode mode() const { return int_mode; }
  void mode(Mode m) { int_mode = m; }

protected:
  Mode int_mode = 10;
};

class BasicOStream
{
public:
  // Being constexpr, it lets a global stream with a null back end be initialised before any code
  // runs, so no later constructor resets the pointer.
  constexpr explicit BasicOStream(IOBackend *b) : iob(b) {}

  void write(const char *str, unsigned len)
  {
    if (iob)
      iob->write(str, len);
  }
  void write(long long c, int len)
  {
    if (iob)
      iob->write(c, len);
  }
  void write(unsigned long long c, int len)
  {
    if (iob)
      iob->write(c, len);
  }
  void write(unsigned long long c, unsigned char base, unsigned char len, char pad)
  {
    if (iob)
      iob->write(c, base, len, pad);
  }
  void write(IOModifier m)
  {
    if (iob)
      iob->write(m);
  }

  IOBackend::Mode be_mode() const { return iob ? iob->mode() : 10; }
  void be_mode(IOBackend::Mode m)
  {
    if (iob)
      iob->mode(m);
  }

  // Not owned: the stream has no destructor that would delete it.
  IOBackend *iob;
};

extern BasicOStream cout;
extern BasicOStream cerr;

// First call only: the console back end (base 10) behind cout and cerr.
void iostream_init();

BasicOStream &operator<<(BasicOStream &s, const char *str);
BasicOStream &operator<<(BasicOStream &s, IOModifier m);
BasicOStream &operator<<(BasicOStream &s, const void *p);
BasicOStream &operator<<(BasicOStream &s, signed char v);
BasicOStream &operator<<(BasicOStream &s, unsigned char v);
BasicOStream &operator<<(BasicOStream &s, short v);
BasicOStream &operator<<(BasicOStream &s, unsigned short v);
BasicOStream &operator<<(BasicOStream &s, int v);
BasicOStream &operator<<(BasicOStream &s, unsigned v);
BasicOStream &operator<<(BasicOStream &s, long v);
BasicOStream &operator<<(BasicOStream &s, unsigned long v);
BasicOStream &operator<<(BasicOStream &s, long long v);
BasicOStream &operator<<(BasicOStream &s, unsigned long long v);

} // namespace Nq
