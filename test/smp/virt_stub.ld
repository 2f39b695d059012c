/* One 4 KiB page, loaded at 0x48000000: in virt's RAM (from 0x40000000) above the device tree
   QEMU puts at its start, far below the loader's link address. The test fills in its last 12
   bytes. */
ENTRY(_start)
SECTIONS
{
  . = 0x48000000;
  .text : { *(.text.entry) }
  /DISCARD/ : { *(.ARM.attributes) *(.comment) }
}
