// The rules' view of an instruction, from QEMU's disassembly ("mnemonic operands", with
// immediates as "#n" and r9 to r12 as sb, sl, fp, ip). QEMU disassembles one instruction at a
// time, so an instruction in an IT block shows no condition: the CPU's IT state gives it.
#include <string.h>

#include "insn.h"

namespace Rules {

namespace {

const char *const Conditions[]
    = { "eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc", "hi", "ls", "ge", "lt", "gt", "le", "al" };

// The condition code of a suffix ("" and "al": Always), or -1.
int condition(const std::string &suffix)
{
  if (suffix.empty())
    return Always;
  if (suffix == "hs")
    return 2;
  if (suffix == "lo")
    return 3;
  for (unsigned c = 0; c <= Always; ++c)
    if (suffix == Conditions[c])
      return int(c);
  return -1;
}

// Whether `mnemonic` is `base` with a condition suffix (or none) and an optional ".w"/".n"
// width suffix; the condition in `cond`.
bool is(const std::string &mnemonic, const char *base, unsigned *cond = nullptr)
{
  std::string m = mnemonic;
  if (m.size() > 2
      && (m.compare(m.size() - 2, 2, ".w") == 0 || m.compare(m.size() - 2, 2, ".n") == 0))
    m.resize(m.size() - 2);
  size_t n = strlen(base);
  if (m.compare(0, n, base) != 0)
    return false;
  int c = condition(m.substr(n));
  if (c < 0)
    return false;
  if (cond)
    *cond = unsigned(c);
  return true;
}

// "r0" to "r12" and the names the disassembler gives r9 to r15; -1 for anything else.
int register_number(const std::string &name)
{
  const char *const named[] = { "sb", "sl", "fp", "ip", "sp", "lr", "pc" };
  for (int k = 0; k < 7; ++k)
    if (name == named[k])
      return 9 + k;
  if (name.size() >= 2 && name[0] == 'r'
      && name.find_first_not_of("0123456789", 1) == std::string::npos)
    {
      int n = atoi(name.c_str() + 1);
      return n <= 15 ? n : -1;
    }
  return -1;
}

// The CP15 operations the rules know: "p15, #OPC1, Rt, CRn, CRm, #OPC2".
void decode_cp15_write(const std::string &operands, Insn &insn)
{
  if (operands.compare(0, 4, "p15,") != 0)
    return;
  std::string rest = operands.substr(4);
  std::string fields[5];
  for (int k = 0; k < 5; ++k)
    {
      size_t start = rest.find_first_not_of(' ');
      size_t comma = rest.find(',', start);
      fields[k]
          = rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (comma == std::string::npos && k < 4)
        return;
      rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    }
  const std::string &opc1 = fields[0], &crn = fields[2], &crm = fields[3], &opc2 = fields[4];
  std::string op = opc1 + " " + crn + " " + crm + " " + opc2;
  int rt = register_number(fields[1]);
  struct Op
  {
    const char *encoding;
    Kind kind;
    Control control;
  };
  const Op ops[] = {
    { "#0 c7 c5 #0", Kind::Invalidate_all, Control::None },
    { "#0 c7 c1 #0", Kind::Invalidate_all_shared, Control::None },
    { "#0 c7 c5 #1", Kind::Invalidate_line, Control::None },
    { "#0 c7 c5 #6", Kind::Predictor_invalidate, Control::None }, // BPIALL
    { "#0 c7 c1 #6", Kind::Predictor_invalidate, Control::None }, // BPIALLIS
    { "#0 c7 c5 #7", Kind::Predictor_invalidate, Control::None }, // BPIMVA
    { "#0 c7 c10 #4", Kind::Dsb, Control::None },                 // CP15DSB
    { "#0 c7 c5 #4", Kind::Isb, Control::None },                  // CP15ISB
    { "#0 c1 c0 #0", Kind::Control_write, Control::Sctlr },
    { "#4 c1 c0 #0", Kind::Control_write, Control::Hsctlr },
    { "#0 c1 c0 #2", Kind::Control_write, Control::Cpacr },
  };
  for (const Op &o : ops)
    if (op == o.encoding)
      {
        insn.kind = o.kind;
        insn.control = o.control;
        insn.reg = rt;
      }
}

// The data-processing instructions whose S form with the PC as destination returns from an
// exception (SPSR to CPSR).
bool exception_return_alu(const std::string &mnemonic, unsigned *cond)
{
  for (const char *b : { "movs", "mvns", "subs", "adds", "rsbs", "adcs", "sbcs", "rscs", "ands",
                         "orrs", "eors", "bics", "lsls", "lsrs", "asrs", "rors" })
    if (is(mnemonic, b, cond))
      return true;
  return false;
}

} // namespace

void decode(const std::string &text, Insn &insn)
{
  insn.kind = Kind::Other;
  insn.cond = Always;
  insn.reg = -1;
  insn.control = Control::None;
  insn.it.clear();
  insn.text = text;
  size_t space = text.find(' ');
  std::string mnemonic = text.substr(0, space);
  std::string operands = space == std::string::npos ? "" : text.substr(space + 1);
  while (!operands.empty() && operands.back() == ' ')
    operands.pop_back();
  insn.fp = !mnemonic.empty() && mnemonic[0] == 'v';
  insn.stores = false;
  for (const char *p : { "st", "push", "vst", "vpush", "srs", "swp" })
    insn.stores = insn.stores || mnemonic.compare(0, strlen(p), p) == 0;

  unsigned cond = Always;
  if (mnemonic.size() >= 2 && mnemonic.size() <= 5 && mnemonic.compare(0, 2, "it") == 0
      && mnemonic.find_first_not_of("te", 2) == std::string::npos)
    {
      int first = condition(operands);
      if (first < 0 || first == int(Always))
        return;
      insn.kind = Kind::If_then;
      insn.it.push_back(char(first));
      for (size_t k = 2; k < mnemonic.size(); ++k)
        insn.it.push_back(char(mnemonic[k] == 't' ? first : first ^ 1));
      return;
    }
  if (is(mnemonic, "mcr", &cond))
    {
      insn.cond = cond;
      decode_cp15_write(operands, insn);
      return;
    }
  struct Named
  {
    const char *base;
    Kind kind;
  };
  const Named named[] = {
    { "dsb", Kind::Dsb },
    { "isb", Kind::Isb },
    { "sev", Kind::Sev },
    { "wfe", Kind::Wait_event },
    { "wfi", Kind::Wait_interrupt },
    // Taking an exception and returning from one synchronise the context, as ISB does.
    { "svc", Kind::Exception },
    { "hvc", Kind::Exception },
    { "smc", Kind::Exception },
    { "eret", Kind::Exception },
    { "rfe", Kind::Exception },
    { "rfeia", Kind::Exception },
    { "rfeib", Kind::Exception },
    { "rfeda", Kind::Exception },
    { "rfedb", Kind::Exception },
    { "udf", Kind::Exception },
    { "bkpt", Kind::Exception },
    { "brk", Kind::Exception },
  };
  for (const Named &n : named)
    if (is(mnemonic, n.base, &cond))
      {
        insn.kind = n.kind;
        insn.cond = cond;
        return;
      }
  bool writes_pc = operands.compare(0, 3, "pc,") == 0 || operands == "pc";
  bool loads_pc = operands.find("pc}") != std::string::npos;
  if ((writes_pc && exception_return_alu(mnemonic, &cond))
      || (loads_pc && operands.size() > 1 && operands.back() == '^'))
    {
      insn.kind = Kind::Exception;
      insn.cond = cond;
      return;
    }
  for (const char *b : { "b", "bl", "bx", "blx", "bxj", "cbz", "cbnz", "tbb", "tbh" })
    if (is(mnemonic, b, &cond))
      {
        insn.kind = Kind::Branch;
        insn.cond = cond;
        return;
      }
  if (writes_pc || loads_pc)
    insn.kind = Kind::Branch;
}

} // namespace Rules
