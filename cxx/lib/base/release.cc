/*
 * Writes the address, and the size in decimal, to cerr and frees nothing; base 10 holds
 * afterwards.
 */
#include "release.h"

#include "basic_ostream.h"

namespace Nq {

void report_release(void *obj)
{
  cerr << "cxa pure delete operator called for object @" << hex << obj << dec << "\n";
}

void report_release(void *obj, size_t size)
{
  cerr << "cxa pure delete operator called for object @" << hex << obj << dec << " size " << size
       << "\n";
}

} // namespace Nq
