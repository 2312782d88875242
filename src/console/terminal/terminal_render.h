#ifndef VANDRUSK_CONSOLE_TERMINAL_TERMINAL_RENDER_H_
#define VANDRUSK_CONSOLE_TERMINAL_TERMINAL_RENDER_H_

/// What a terminal is sent to show console cells: the colour sequences of an
/// attribute byte, cursor moves, and the text of a row of one-byte cells.
/// A valid UTF-8 sequence held in consecutive cells of a row shows as its
/// character in its first cell (a wide one over two cells), the cells it
/// leaves over as blanks; any other byte shows as its code page 437 glyph.
/// So no cell byte below 32 or of 127 ever reaches the terminal raw, and
/// every cell keeps its column. Pure: builds bytes, writes nothing.

#include <cstdint>
#include <string>

#include "console/device.h"

namespace console {

/// The Unicode code point of the code page 437 glyph of `b` (0 shows blank).
char32_t Cp437Glyph(uint8_t b);

/// Appends the UTF-8 encoding of `codePoint`.
void AppendUtf8(std::string* out, char32_t codePoint);

/// Appends the sequence that makes `attr` (background * 16 + foreground,
/// Windows colour bits) the terminal's colours.
void AppendAttribute(std::string* out, uint8_t attr);

/// Appends the sequence that puts the terminal cursor on the 0-based cell.
void AppendCursorPosition(std::string* out, int row, int column);

/// Appends the text of `count` cells of one row (the terminal cursor is
/// expected on the first of them), changing colours where the attribute
/// changes. `*attr` is the attribute the terminal has (-1: unknown) and is
/// left at the one it has afterwards.
void AppendCells(std::string* out, const Cell* cells, int count, int* attr);

}  // namespace console

#endif  // VANDRUSK_CONSOLE_TERMINAL_TERMINAL_RENDER_H_
