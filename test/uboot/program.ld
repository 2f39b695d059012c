/* The firmware test's small programs: position-independent code in one text section. */
ENTRY(_start)
SECTIONS
{
  . = 0;
  .text : { *(.text.entry) }
  _end = .;
  /DISCARD/ : { *(.ARM.attributes) *(.comment) }
}
