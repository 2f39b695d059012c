#pragma once

// The kernel options record: boot-time options that the kernel carries in its own image and
// the loader fills in place from the kernel's command line and the console UART it set up.
// The loader, the tools and the demo kernel share this definition. Both records are packed
// and little-endian; the record may lie at any address inside the kernel image, so its fields
// are never reached through a word access that assumes alignment.

#include <stddef.h>
#include <stdint.h>

namespace Nq_kernel_options {

enum Uart_type
{
  Uart_type_invalid = 0,
  Uart_type_ioport = 1,
  Uart_type_mmio = 2,
};

struct Uart
{
  uint8_t variant;
  uint8_t _unused[7];
  uint32_t base_baud;
  uint32_t baud;
  uint16_t irqno;
  uint8_t reg_shift;   // left shift applied to register offsets
  uint8_t access_type; // a Uart_type
  uint64_t base_address;
} __attribute__((packed));

enum Flags : uint32_t
{
  F_wait = 0x1,
  F_serial_esc = 0x2,
  F_noserial = 0x4,
  F_noscreen = 0x8,
  F_esc = 0x10,
  F_nokmon = 0x20,
  F_nohlt = 0x80,
  F_apic = 0x100,
  F_loadcnt = 0x200,
  F_watchdog = 0x400,
  F_keymap_de = 0x800,
  F_irq0 = 0x2000,
  F_nosfn = 0x8000,
  F_kmon_never_stop = 0x10000,
  F_kmemsize = 0x20000,
  F_tbuf_entries = 0x40000,
  F_out_buf = 0x80000,
  F_uart_baud = 0x100000,
  F_uart_base = 0x200000,
  F_uart_irq = 0x400000,
  F_kmon_cmd = 0x800000,
};

enum : uint32_t
{
  Magic = 0x4E714B43, // 'NqKC': the bytes 43 4B 71 4E
  Version_current = 3,
};

struct Options
{
  uint32_t magic;
  uint32_t version;
  uint32_t flags; // Flags
  uint32_t kmemsize;
  Uart uart;
  uint64_t core_spin_addr;
  char kmon_cmd[128]; // NUL-terminated
  uint32_t tbuf_entries;
  uint32_t out_buf;
} __attribute__((packed));

static_assert(sizeof(Uart) == 28, "UART description");
static_assert(offsetof(Uart, variant) == 0, "");
static_assert(offsetof(Uart, _unused) == 1, "");
static_assert(offsetof(Uart, base_baud) == 8, "");
static_assert(offsetof(Uart, baud) == 12, "");
static_assert(offsetof(Uart, irqno) == 16, "");
static_assert(offsetof(Uart, reg_shift) == 18, "");
static_assert(offsetof(Uart, access_type) == 19, "");
static_assert(offsetof(Uart, base_address) == 20, "");

static_assert(sizeof(Options) == 188, "kernel options record");
static_assert(offsetof(Options, magic) == 0, "");
static_assert(offsetof(Options, version) == 4, "");
static_assert(offsetof(Options, flags) == 8, "");
static_assert(offsetof(Options, kmemsize) == 12, "");
static_assert(offsetof(Options, uart) == 16, "");
static_assert(offsetof(Options, uart.base_address) == 36, "");
static_assert(offsetof(Options, core_spin_addr) == 44, "");
static_assert(offsetof(Options, kmon_cmd) == 52, "");
static_assert(offsetof(Options, tbuf_entries) == 180, "");
static_assert(offsetof(Options, out_buf) == 184, "");

} // namespace Nq_kernel_options

// The console UART as the loader uses it, filled by the board, and the flag bits collected
// for the kernel during the run; both are copied into the record at hand-off.
extern Nq_kernel_options::Uart kuart;
extern unsigned int kuart_flags;

// ORs the options of the kernel's command line into lko: flags, the values of -kmemsize,
// -tbuf_entries and -out_buf, the text of -kmon_cmd. Never clears a bit; leaves magic,
// version, uart and core_spin_addr alone.
void kcmdline_parse(const char *cmdline, Nq_kernel_options::Options *lko);
