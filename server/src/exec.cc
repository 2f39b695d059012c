#include "exec.h"

#include <elf.h>
#include <stdint.h>
#include <string.h>

#include "cpu.h"

namespace {

// Program header types through which a kernel image names its info page and its options
// record.
enum : Elf32_Word
{
  Pt_kernel_info_page = 0x10,
  Pt_kernel_options = 0x11,
};

exec_sectype_t classify(Elf32_Phdr const &ph)
{
  exec_sectype_t t;
  switch (ph.p_type)
    {
    case PT_LOAD:
      t = EXEC_SECTYPE_ALLOC | EXEC_SECTYPE_LOAD;
      break;
    case PT_DYNAMIC:
      t = EXEC_SECTYPE_DYNAMIC;
      break;
    case Pt_kernel_info_page:
      t = EXEC_SECTYPE_KIP;
      break;
    case Pt_kernel_options:
      t = EXEC_SECTYPE_KOPTS;
      break;
    default:
      t = 0;
      break;
    }

  if (ph.p_flags & PF_R)
    t |= EXEC_SECTYPE_READ;
  if (ph.p_flags & PF_W)
    t |= EXEC_SECTYPE_WRITE;
  if (ph.p_flags & PF_X)
    t |= EXEC_SECTYPE_EXECUTE;
  return t;
}

// Words that may hold any header's bytes.
typedef uint32_t __attribute__((may_alias)) Word;

// Copies a header out of the image. A header on a word boundary (the usual case: the file
// starts a page, and e_phoff and e_phentsize are multiples of 4) goes a word at a time, any
// other a byte at a time: each header is read by every walk, and several walks read each file.
template <typename T> void read_header(T *to, char const *from)
{
  static_assert(sizeof(T) % 4 == 0 && alignof(T) >= 4, "headers are whole words");
  if (reinterpret_cast<unsigned long>(from) & 3)
    {
      memcpy(to, from, sizeof(T));
      return;
    }
  Word *d = reinterpret_cast<Word *>(to);
  Word const *s = reinterpret_cast<Word const *>(from);
  for (unsigned n = sizeof(T) / 4; n; --n)
    *d++ = *s++;
}

// The bytes a loader copies from a segment's file image: those of a loadable segment with
// memory, up to its memory size.
unsigned long long loaded_file_bytes(Elf32_Phdr const &ph)
{
  if (ph.p_type != PT_LOAD || !ph.p_memsz)
    return 0;
  return ph.p_filesz < ph.p_memsz ? ph.p_filesz : ph.p_memsz;
}

} // namespace

int exec_load_elf(exec_handler_func_t *handler, Elf_handle *handle, const char **error_msg,
                  unsigned long *entry)
{
  // The image is only known to start at a page boundary and e_phoff may be anything; with
  // the MMU off a misaligned word access faults, so every header is copied out before it is
  // read. Nothing is read beyond the module's last byte: a truncated file reads as zeros and
  // is then refused.
  char const *image = handle->mod.start;
  unsigned long const file_size = handle->mod.end > image ? handle->mod.end - image : 0;
  Elf32_Ehdr x;
  if (file_size < sizeof(x))
    {
      memset(&x, 0, sizeof(x));
      memcpy(&x, image, file_size);
    }
  else
    read_header(&x, image);

  if (x.e_ident[EI_MAG0] != ELFMAG0 || x.e_ident[EI_MAG1] != ELFMAG1
      || x.e_ident[EI_MAG2] != ELFMAG2 || x.e_ident[EI_MAG3] != ELFMAG3)
    {
      *error_msg = "no ELF executable";
      return -1;
    }

  if (x.e_ident[EI_CLASS] != ELFCLASS32 || x.e_ident[EI_DATA] != ELFDATA2LSB
      || x.e_machine != EM_ARM)
    {
      *error_msg = "wrong ELF architecture";
      return -1;
    }

  if (file_size < sizeof(x))
    {
      *error_msg = "ELF header beyond the module's end";
      return -1;
    }

  // The whole table, and every segment's file bytes, before the first handler runs: a
  // broken file is refused before anything of it is recorded or copied. 64-bit sums, so no
  // field wraps round into the file.
  unsigned long long const table_end
      = x.e_phnum
            ? x.e_phoff + (unsigned long long)(x.e_phnum - 1) * x.e_phentsize + sizeof(Elf32_Phdr)
            : 0;
  if (table_end > file_size)
    {
      *error_msg = "program headers beyond the module's end";
      return -1;
    }

  // Pass 0 checks every header, pass 1 hands them over, checked again: a handler may have
  // changed the file under the walk.
  for (int pass = 0; pass < 2; ++pass)
    {
      // Stored before the first header is handed over, so the caller has the entry even
      // when a handler ends the walk early.
      if (pass == 1 && entry)
        *entry = x.e_entry;

      for (unsigned i = 0; i < x.e_phnum; ++i)
        {
          Elf32_Phdr ph;
          read_header(&ph, image + x.e_phoff + i * x.e_phentsize);
          unsigned long long const n = loaded_file_bytes(ph);
          if (n && ph.p_offset + n > file_size)
            {
              *error_msg = "segment file bytes beyond the module's end";
              return -1;
            }
          if (pass == 0 || ph.p_type == PT_NULL)
            continue;

          int r = handler(handle, ph.p_offset, ph.p_filesz, ph.p_paddr, ph.p_vaddr, ph.p_memsz,
                          ph.p_align, classify(ph));
          if (r)
            {
              *error_msg = "";
              return r;
            }
        }
    }

  *error_msg = "";
  return 0;
}

void memcpy_aligned(void *dst_aligned, const void *src_aligned, size_t size)
{
  auto *d = static_cast<uint64_t *>(dst_aligned);
  auto const *s = static_cast<uint64_t const *>(src_aligned);

  size_t words = size / 8;
  size_t blocks = words / 8;
  Cpu::copy_word_blocks(d, s, blocks);
  d += 8 * blocks;
  s += 8 * blocks;

  for (words %= 8; words; --words)
    *d++ = *s++;

  auto *db = reinterpret_cast<char *>(d);
  auto const *sb = reinterpret_cast<char const *>(s);
  for (size %= 8; size; --size)
    *db++ = *sb++;
}
