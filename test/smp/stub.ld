/* One 4 KiB page, linked where it runs (NQ_SMP_STUB_AT): on the sabrelite in the SoC's on-chip
   RAM (from 0x00900000), which lies below every board's RAM and which the boot never writes; on
   mcimx7d-sabre QEMU loads it as its kernel, 64 KiB into the RAM, which the loader does not
   use. The code is position-independent. The test fills in its last 24 bytes. */
ENTRY(_start)
SECTIONS
{
  . = NQ_SMP_STUB_AT;
  .text : { *(.text.entry) }
  /DISCARD/ : { *(.ARM.attributes) *(.comment) }
}
