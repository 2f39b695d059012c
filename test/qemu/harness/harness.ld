/* One 4 KiB page at QEMU's load address; the packer fills in its last 8 bytes. */
ENTRY(_start)
SECTIONS
{
  . = 0x80010000;
  .text : { *(.text.entry) }
  /DISCARD/ : { *(.ARM.attributes) *(.comment) }
}
