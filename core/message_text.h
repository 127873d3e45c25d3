// The text of a stored message file: where it starts after the envelope, and its size on the
// wire (as a POP3 client counts it). Read by the POP3 server when it sends a message, and by
// the store when it records one, so that a login need not open every file of its mailbox.
#pragma once

#include <cstdint>
#include <string>

namespace core::message_text {

// Bytes read from a message file at a time.
constexpr int64_t kReadBlock = 16384;
// The longest envelope looked for; a file whose envelope goes on beyond it is served whole.
constexpr int64_t kMaxEnvelope = 4 << 20;

// Reads up to `n` bytes at `offset` onto the end of `buf`; the count read, or -1.
int64_t ReadAt(int fd, int64_t offset, int64_t n, std::string& buf);

// The start of a message file open on `fd`, read in blocks of kReadBlock: on while what was
// read is an envelope without its end (up to kMaxEnvelope).
struct TextStart {
  int64_t file_size = 0;  // the file's size (what could be read of it)
  int64_t envelope = 0;   // bytes of the envelope
  int64_t offset = 0;     // next byte of the file to read
  std::string head;       // bytes read after the envelope
};
// False when the file cannot be read. `size_at_open`: the size the caller's open found (-1: not
// known); a message file does not change once stored, so a file that size is read without the
// read that would find its end.
bool ReadTextStart(int fd, TextStart& out, int64_t size_at_open = -1);

// Whether the text after the envelope ends in CR LF (false for a text under 2 bytes).
bool EndsWithCrLf(int fd, const TextStart& start);

// Size of a message on the wire as a client counts it (no inserted dots, no "." line): the
// stored text plus the CR LF the sender adds when the text does not end in one.
int64_t WireSize(int64_t text_bytes, bool ends_with_crlf);

// The wire size of the message file open on `fd`; false when it cannot be read.
bool MeasureWireSize(int fd, int64_t& size);
// The same for a path (opened through rt/safe_path.h: no link followed); `folder` a descriptor of
// its folder in which its name is opened, or -1.
bool MeasureWireSize(const std::string& path, int64_t& size, int folder = -1);

}  // namespace core::message_text
