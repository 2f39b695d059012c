#pragma once

// The root task's view of the device tree the loader hands on: the module of the module
// information record named "fdt", read with the loader's own reader. Portable code.

// Prints the tree's address, its `model` string and its RAM banks, when the record at `mbi`
// (the kernel info page's user_ptr) holds one; nothing otherwise. Reports a tree that does not
// check or cannot be read.
void report_tree(unsigned long mbi);
