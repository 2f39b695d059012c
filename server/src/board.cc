/*
 * Defines the board record, its magic filled in at compile time.
 */
#include "board.h"

#include "board_values.h"

constexpr Board Nq_board = Board::with_magic(NQ_BOARD_RECORD);
