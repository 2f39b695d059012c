#pragma once

// "-verify": every module's contents against the MD5 digest its record carries, before any
// module is read as a program or moved. A digest that does not match, or a digest string that
// is not 32 hexadecimal digits, is fatal and names the module.
void verify_module_digests();
