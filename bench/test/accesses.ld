/* The tracer's case: position-independent, loaded by QEMU as its kernel wherever the machine
   puts one (64 KiB into its RAM). */
ENTRY(_start)
SECTIONS
{
  . = 0x10000;
  .text : { *(.text.entry) }
  /DISCARD/ : { *(.ARM.attributes) *(.comment) }
}
