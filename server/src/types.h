#pragma once

// Fixed-width types shared by the loader's records and helpers.

typedef unsigned char nq_uint8_t;
