/* The link of every demo program, run through the C preprocessor once per program with:
     LINK_BASE       the link address (physical and virtual are the same)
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

ENTRY(_start)

PHDRS
{
#if KERNEL
  entry PT_LOAD FLAGS(5);
  records PT_LOAD FLAGS(6);
#endif
  text PT_LOAD FLAGS(5);
  data PT_LOAD FLAGS(6);
  tls PT_TLS FLAGS(4);
#if RECORD_HEADERS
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
  .start : { KEEP(*(.text.start)) } START_SEGMENT

#if KERNEL
  . = ALIGN(4096);
  .kip : { KEEP(*(.kip)) } :records KIP_HEADER
  ASSERT(SIZEOF(.kip) == 4096, "the kernel info page fills one page")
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

  /DISCARD/ : { *(.comment) *(.interp) }
}
