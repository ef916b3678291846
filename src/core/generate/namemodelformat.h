#pragma once

// The file the names' score reads (names.model), written at build time by buildnamemodel.cpp from a word list:
//   Magic                          8 bytes
//   letter costs                   Symbols^3 bytes: the cost of a letter after two others, in 1/CostScale bits
//   word count, word bytes         two 32-bit little-endian numbers
//   words                          lower-case a-z words, each ended by '\n'
// A symbol is 0 for the edge of a word (before its first letter, after its last) or 1 to 26 for a to z.
// Plain C++ only: the build tool that writes it links nothing of the program.
namespace namemodel {

constexpr char Magic[8] = {'T', 'L', 'S', 'C', 'N', 'M', '1', '\n'};
constexpr int Symbols = 27;
constexpr int Costs = Symbols * Symbols * Symbols;
constexpr double CostScale = 8.0;

constexpr int symbolOf(char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 1 : 0; }
constexpr int costIndex(int a, int b, int c) { return (a * Symbols + b) * Symbols + c; }

} // namespace namemodel
