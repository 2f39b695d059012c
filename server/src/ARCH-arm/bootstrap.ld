/* The loader's image, linked at the board's link address (NQ_LINK_ADDRESS, from its board
   file; 0x81000000 on the boards so far): the entry code first (its first byte is the
   zImage header), then code, constructor and platform tables, data, thread-local storage
   and the zero-initialised data with the boot stack. The image tool appends the module
   payload at the first 4096-byte boundary behind _end. */

ENTRY(_start)

PHDRS
{
  text PT_LOAD FLAGS(5);
  data PT_LOAD FLAGS(6);
  tls PT_TLS FLAGS(4);
}

SECTIONS
{
  . = NQ_LINK_ADDRESS;
  .text : {
    KEEP(*(.text.entry))
    *(.text .text.*)
  } :text
  .rodata : { *(.rodata .rodata.*) } :text
  .ARM.exidx : { *(.ARM.exidx*) } :text

  . = ALIGN(8);
  .init_array : {
    __preinit_array_start = .;
    KEEP(*(.preinit_array))
    __preinit_array_end = .;
    __CTORS_BEGIN = .;
    KEEP(*(.ctors))
    __CTORS_END = .;
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*))) KEEP(*(.init_array))
    __init_array_end = .;
  } :data
  /* One pointer per board, in link order. */
  .platformdata : {
    __PLATFORMS_BEGIN = .;
    KEEP(*(.platformdata))
    __PLATFORMS_END = .;
  } :data
  .data : { *(.data .data.*) } :data

  /* Thread-local storage of the C library (errno): one thread, so the block is used in
     place; its zero-initialised part is cleared with the rest. */
  . = ALIGN(8);
  .tdata : { __tls_base = .; *(.tdata .tdata.*) } :data :tls
  .tbss : { *(.tbss .tbss.*) } :data :tls
  .tbss_space (NOLOAD) : { . = ADDR(.tbss) + SIZEOF(.tbss); } :data
  .bss (NOLOAD) : {
    *(.bss .bss.*) *(COMMON)
    . = ALIGN(8);
    crt0_stack_low = .;
    . = . + 8192;
    crt0_stack_high = .;
  } :data
  _bss_start = ADDR(.tbss);
  _bss_end = .;
  _end = .;
  __arm32_tls_tcb_offset = 8;

  /DISCARD/ : { *(.comment) }
}
