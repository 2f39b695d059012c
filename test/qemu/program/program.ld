/* Linked where the harness copies it, the loader's link address (NQ_LINK_ADDRESS, from the
   board file); the zero-initialised data follows the loaded bytes. */
ENTRY(_start)
SECTIONS
{
  . = NQ_LINK_ADDRESS;
  .text : { KEEP(*(.text.start)) *(.text .text.*) *(.rodata .rodata.*) }
  .ARM.exidx : { *(.ARM.exidx*) }
  .init_array : {
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*))) KEEP(*(.init_array))
    __init_array_end = .;
  }
  .data : { *(.data .data.*) }
  /* Thread-local storage of the C library (errno): one thread, so the block is used in
     place; its zero-initialised part is cleared with the rest. */
  . = ALIGN(8);
  .tdata : { __tls_base = .; *(.tdata .tdata.*) }
  .tbss : { *(.tbss .tbss.*) }
  .tbss_space (NOLOAD) : { . = ADDR(.tbss) + SIZEOF(.tbss); }
  .bss (NOLOAD) : { *(.bss .bss.*) *(COMMON) . = ALIGN(8); }
  __bss_start = ADDR(.tbss);
  __bss_end = .;
  __arm32_tls_tcb_offset = 8;
  . = ALIGN(8) + 0x2000;
  stack_top = .;
  /DISCARD/ : { *(.comment) }
}
