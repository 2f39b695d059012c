/* One 4 KiB page, loaded at 0x10000000 on the sabrelite: its RAM starts there, far below the
   RAM the loader uses from 0x80000000. On mcimx7d-sabre QEMU loads it as its kernel at
   0x80010000, which the loader does not use; the code is position-independent. The test
   fills in its last 24 bytes. */
ENTRY(_start)
SECTIONS
{
  . = 0x10000000;
  .text : { *(.text.entry) }
  /DISCARD/ : { *(.ARM.attributes) *(.comment) }
}
