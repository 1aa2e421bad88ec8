// The block scrambler shared with the server: two seed bytes at the front of a
// buffer select a stream from a 256-byte table that is XORed over the rest.
// The table is the site's: the built-in one unless the program installs
// another at start (foundation/scrambler_table.h reads one from a file). The same call scrambles
// and unscrambles. It hides nothing from anyone who has the table: it is not encryption.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// Two random bytes at buf[0], buf[1].
void Random2Byte(uint8_t* buf);
// Transforms every byte from offset 2 to len (buffers shorter than 3 are left alone).
void EnDec(uint8_t* buf, size_t len, int key);
inline void EnDec(std::vector<uint8_t>& buf, int key) {
  EnDec(buf.data(), buf.size(), key);
}
// Transforms the n bytes from offset 2.
void EnDecS(uint8_t* buf, size_t n, int key);
// Two random seed bytes, the text's bytes, scrambled.
std::vector<uint8_t> StrToBytesC(std::string_view text, int key);
// The table in use (key 1): a permutation of 0..255.
const uint8_t* ScramblerTable();
// The table compiled into the program.
const uint8_t* BuiltinScramblerTable();
// Makes a copy of `table` (256 bytes, a permutation) the table in use. Meant
// for the start, before anything is scrambled; the copy stays valid for the
// life of the process, so a thread that read the old pointer is never left
// with freed bytes.
void SetScramblerTable(const uint8_t* table);
