/* One 4 KiB page at QEMU's load address, 64 KiB into its RAM (NQ_QEMU_LOAD_ADDRESS); the
   packer fills in its last 12 bytes. The code is position-independent. NQ_HARNESS_RESIDENT:
   where its PSCI stand-in stays during the boot, 0 for in its page. */
ENTRY(_start)
SECTIONS
{
  . = NQ_QEMU_LOAD_ADDRESS;
  .text : { *(.text.entry) }
  /DISCARD/ : { *(.ARM.attributes) *(.comment) }
}
