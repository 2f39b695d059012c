#pragma once

// Prints the short form of a module's name: its first blank-delimited word, cut to the last
// 56 characters. A null `name` prints `alt_name` instead.
void print_module_name(const char *name, const char *alt_name);
