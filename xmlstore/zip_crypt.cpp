#include "xmlstore/zip_crypt.h"

#include <zlib.h>

#include <random>

namespace xmlstore {
namespace {

// The three keys of the cipher, as the zip format defines them.
class Keys {
 public:
  explicit Keys(std::string_view password) {
    for (char c : password) Update(uint8_t(c));
  }
  uint8_t Stream() const {
    const uint32_t t = (k2_ | 2) & 0xffff;
    return uint8_t((t * (t ^ 1)) >> 8);
  }
  void Update(uint8_t plain) {
    k0_ = CrcByte(k0_, plain);
    k1_ = (k1_ + (k0_ & 0xff)) * 134775813u + 1;
    k2_ = CrcByte(k2_, uint8_t(k1_ >> 24));
  }

 private:
  static uint32_t CrcByte(uint32_t crc, uint8_t b) {
    static const z_crc_t* table = get_crc_table();
    return table[(crc ^ b) & 0xff] ^ (crc >> 8);
  }
  uint32_t k0_ = 0x12345678u, k1_ = 0x23456789u, k2_ = 0x34567890u;
};

}  // namespace

std::string ZipEncrypt(std::string_view password, uint8_t check, std::string_view data) {
  Keys keys(password);
  std::string out;
  out.reserve(12 + data.size());
  std::random_device rd;
  auto put = [&](uint8_t plain) {
    out.push_back(char(plain ^ keys.Stream()));
    keys.Update(plain);
  };
  for (int i = 0; i < 11; ++i) put(uint8_t(rd()));
  put(check);
  for (char c : data) put(uint8_t(c));
  return out;
}

bool ZipDecrypt(std::string_view password, uint8_t check, std::string_view data, std::string& out) {
  if (data.size() < 12) return false;
  Keys keys(password);
  uint8_t last = 0;
  out.clear();
  out.reserve(data.size() - 12);
  for (size_t i = 0; i < data.size(); ++i) {
    const uint8_t plain = uint8_t(uint8_t(data[i]) ^ keys.Stream());
    keys.Update(plain);
    if (i == 11) last = plain;
    if (i >= 12) out.push_back(char(plain));
  }
  return last == check;
}

bool RawDeflate(std::string_view data, int level, std::string& out) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out.assign(deflateBound(&z, uLong(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END;
}

bool RawInflate(std::string_view data, size_t size, std::string& out) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  out.assign(size, '\0');
  char spare;  // one byte past the stated size shows an entry longer than it says
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = size ? reinterpret_cast<Bytef*>(out.data()) : reinterpret_cast<Bytef*>(&spare);
  z.avail_out = size ? uInt(size) : 1;
  int rc = inflate(&z, Z_FINISH);
  if (rc == Z_BUF_ERROR && z.total_out == size) {
    z.next_out = reinterpret_cast<Bytef*>(&spare);
    z.avail_out = 1;
    rc = inflate(&z, Z_FINISH);
  }
  const bool ok = rc == Z_STREAM_END && z.total_out == size;
  inflateEnd(&z);
  return ok;
}

uint32_t Crc32(std::string_view data) {
  uLong crc = crc32(0L, Z_NULL, 0);
  for (size_t off = 0; off < data.size();) {
    const size_t n = std::min<size_t>(data.size() - off, size_t(1) << 30);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data() + off), uInt(n));
    off += n;
  }
  return uint32_t(crc);
}

}  // namespace xmlstore
