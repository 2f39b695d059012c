/* The link of every demo program, run through the C preprocessor once per program with:
     LINK_BASE       the link address: where the program runs
     LOAD_BASE       where its segments are placed (their physical addresses, p_paddr): the
                     same as LINK_BASE, or, for a program linked at virtual addresses, the
                     physical address of its first byte; every segment lies the same
                     distance from its link address. A kernel is entered at its physical
                     entry, the first byte placed; the other programs at their entry as
                     linked
     KIP_HEADER_OFFSET  0, or for a kernel that the loader must refuse: the type-16 header
                     names the page plus this many bytes
     KERNEL          1 for a kernel: its entry code alone in the first page, so that the
                     records behind it keep their addresses however the code grows; the
                     kernel info page in the second page; the kernel options record in the
                     third, directly at the page start without RECORD_HEADERS (where the
                     loader looks when no program header names it), 3 bytes into it with
                     them (an odd address, so every boot shows that the record is read and
                     written without assuming alignment)
     STACK           1 for a program entered at its first byte that takes its own stack
                     (a kernel always does)
     RECORD_HEADERS  1: program headers of types 16 and 17 name the two records
     RELOCATABLE     1: a position-independent executable with a dynamic section; its
                     start-up code applies the relocation table found between
                     __rel_dyn_start and __rel_dyn_end */

#if KERNEL
#undef STACK
#define STACK 1
#define START_SEGMENT :entry
#else
#define START_SEGMENT :text
#endif
#if RECORD_HEADERS
#define KIP_HEADER :kip
#define KOPTS_HEADER :kopts
#else
#define KIP_HEADER
#define KOPTS_HEADER
#endif

#ifndef LOAD_BASE
#define LOAD_BASE LINK_BASE
#endif
#ifndef KIP_HEADER_OFFSET
#define KIP_HEADER_OFFSET 0
#endif
#define VIRTUAL (LOAD_BASE != LINK_BASE)

#if KERNEL && VIRTUAL
ENTRY(_start_phys)
#else
ENTRY(_start)
#endif

PHDRS
{
#if KERNEL
  entry PT_LOAD FLAGS(5);
  records PT_LOAD FLAGS(6);
#endif
  text PT_LOAD FLAGS(5);
  data PT_LOAD FLAGS(6);
  tls PT_TLS FLAGS(4);
#if RECORD_HEADERS && KIP_HEADER_OFFSET
  /* The page is the second page of the image. */
  kip 0x10 AT(LOAD_BASE + 0x1000 + KIP_HEADER_OFFSET) FLAGS(6);
  kopts 0x11 FLAGS(6);
#elif RECORD_HEADERS
  kip 0x10 FLAGS(6);
  kopts 0x11 FLAGS(6);
#endif
#if RELOCATABLE
  dynamic PT_DYNAMIC FLAGS(6);
#endif
}

SECTIONS
{
  . = LINK_BASE;
#if VIRTUAL
  /* The sections behind it keep the distance between link and load address. */
  .start : AT(LOAD_BASE) { KEEP(*(.text.start)) } START_SEGMENT
  _start_phys = LOADADDR(.start);
  __virt_offset = LINK_BASE - LOAD_BASE;
#else
  .start : { KEEP(*(.text.start)) } START_SEGMENT
#endif

#if KERNEL
  . = ALIGN(4096);
  .kip : { KEEP(*(.kip)) } :records KIP_HEADER
  ASSERT(SIZEOF(.kip) == 4096, "the kernel info page fills one page")
#if KIP_HEADER_OFFSET
  ASSERT(ADDR(.kip) == LINK_BASE + 0x1000, "the type-16 header names the second page")
#endif
#if RECORD_HEADERS
  . = . + 3;
#endif
  .kopts : { KEEP(*(.kopts)) } :records KOPTS_HEADER
  . = ALIGN(4096);
#endif

  .text : { *(.text .text.*) } :text
  .rodata : { *(.rodata .rodata.*) } :text
  .ARM.exidx : { *(.ARM.exidx*) } :text
#if RELOCATABLE
  .dynsym : { *(.dynsym) } :text
  .dynstr : { *(.dynstr) } :text
  .hash : { *(.hash) } :text
  .gnu.hash : { *(.gnu.hash) } :text
  .rel.dyn : { *(.rel.dyn) *(.rel.*) } :text
  __rel_dyn_start = ADDR(.rel.dyn);
  __rel_dyn_end = ADDR(.rel.dyn) + SIZEOF(.rel.dyn);
#endif

  . = ALIGN(8);
  .init_array : {
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*))) KEEP(*(.init_array))
    __init_array_end = .;
  } :data
  .data : { *(.data .data.*) } :data
#if RELOCATABLE
  .dynamic : { *(.dynamic) } :data :dynamic
  .got : { *(.got.plt) *(.got) } :data
#endif

  /* Thread-local storage of the C library (errno): one thread, so the block is used in
     place; its zero-initialised part is cleared with the rest. */
  . = ALIGN(8);
  .tdata : { __tls_base = .; *(.tdata .tdata.*) } :data :tls
  .tbss : { *(.tbss .tbss.*) } :data :tls
  .tbss_space (NOLOAD) : { . = ADDR(.tbss) + SIZEOF(.tbss); } :data
  .bss (NOLOAD) : {
    *(.bss .bss.*) *(COMMON)
    . = ALIGN(8);
#if STACK
    /* The program's stack, inside its last segment so that the loader keeps it free. */
    . = . + 0x4000;
    stack_top = .;
#endif
  } :data
  __bss_start = ADDR(.tbss);
  __bss_end = .;
  __arm32_tls_tcb_offset = 8;
#if KERNEL && VIRTUAL
  /* The translation table that maps the kernel at its link addresses: 4096 entries of one
     1 MiB section each, on a 16 KiB boundary, behind the zero-initialised data that the
     start-up code clears once the table is in use. */
  .ttb (NOLOAD) : ALIGN(16384) { demo_ttb = .; . = . + 16384; } :data
  __kernel_end = .;
#endif

  /DISCARD/ : { *(.comment) *(.interp) }
}
