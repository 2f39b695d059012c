/* One 4 KiB page, loaded at 0x10000000: sabrelite's RAM starts there, far below the RAM the
   loader uses from 0x80000000. The test fills in its last 16 bytes. */
ENTRY(_start)
SECTIONS
{
  . = 0x10000000;
  .text : { *(.text.entry) }
  /DISCARD/ : { *(.ARM.attributes) *(.comment) }
}
