#pragma once

#include <stddef.h>

#include "boot_modules.h"

// The ELF image walker: checks an ELF-32 little-endian ARM executable and hands each of its
// program headers, classified, to a handler.

// The image being walked. Handlers extend it: their records begin with an Elf_handle.
struct Elf_handle
{
  Boot_modules::Module mod;
};

// Classification of one program header.
typedef int exec_sectype_t;

enum : exec_sectype_t
{
  EXEC_SECTYPE_READ = 0x1,    // PF_R
  EXEC_SECTYPE_WRITE = 0x2,   // PF_W
  EXEC_SECTYPE_EXECUTE = 0x4, // PF_X
  EXEC_SECTYPE_ALLOC = 0x100, // memory is to be allocated for the segment
  EXEC_SECTYPE_LOAD = 0x200,  // contents are to be loaded from the file

  // What the header describes.
  EXEC_SECTYPE_KIND_MASK = 0xFF0000,
  EXEC_SECTYPE_DYNAMIC = 0x010000, // PT_DYNAMIC: the image can be relocated
  EXEC_SECTYPE_KIP = 0x100000,     // program header type 16: the kernel info page
  EXEC_SECTYPE_KOPTS = 0x110000,   // program header type 17: the kernel options record
};

// System-specific program header types; the walker passes them on as kind 0.
enum : unsigned
{
  PT_NQ_STACK = 0x60000012,
  PT_NQ_KIP = 0x60000013,
  PT_NQ_AUX = 0x60000014,
};

// Called for every program header but PT_NULL. 0 lets the walk go on; anything else stops it
// and becomes the walker's result.
typedef int exec_handler_func_t(Elf_handle *handle, unsigned long file_ofs, unsigned int file_size,
                                unsigned long mem_addr, unsigned long v_addr, unsigned int mem_size,
                                unsigned int align, exec_sectype_t section_type);

// Walks the program headers of the image from handle->mod.start up to handle->mod.end.
// Returns -1 when the image is not an ELF-32 little-endian ARM file, or when its header, its
// program header table or a loadable segment's file bytes lie beyond the module's end (then
// before any handler is called); 0 when every header was handed over, or the first non-zero
// handler result. *error_msg is always set ("" unless the image was rejected);
// *entry, unless entry is null, receives e_entry before any header is visited.
int exec_load_elf(exec_handler_func_t *handler, Elf_handle *handle, const char **error_msg,
                  unsigned long *entry);

// Copies size bytes between non-overlapping ranges that both start at a multiple of 8: blocks
// of eight 64-bit words, then single 64-bit words, then bytes.
void memcpy_aligned(void *dst_aligned, const void *src_aligned, size_t size);
