// Pieces shared by the number formatters.
#pragma once

// Reverses the characters from begin to end, both inclusive, in place.
void strreverse(char *begin, char *end);

// Replaces by NUL each '0' at the start of `text` that is followed by a
// character other than NUL or '.', stopping at the first other character.
void trimLeadingZeros(char *text);
