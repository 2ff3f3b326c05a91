// The header checksum: the one field read before a block is taken as a header.
#include "tarhdr.h"

#include <cctype>
#include <cstdint>

// The checksum field read as the numeric fields are, octal only: an
// optional NUL, blanks, octal digits, then the end, a NUL or a blank.
// UINTMAX_MAX when it is blank, malformed or above INT32_MAX.
static uintmax_t checksum_field(const char *p, size_t size) {
  const char *lim = p + size;
  if (p < lim && *p == '\0') p++;
  while (p < lim && isspace((unsigned char)*p)) p++;
  if (p == lim) return UINTMAX_MAX;
  uintmax_t value = 0;
  bool overflow = false;
  for (; p < lim && '0' <= *p && *p <= '7'; p++) {
    if (value >> 61) overflow = true;
    value = (value << 3) | (uintmax_t)(*p - '0');
  }
  if (overflow) return UINTMAX_MAX;
  if (p != lim && *p && !isspace((unsigned char)*p)) return UINTMAX_MAX;
  return value <= INT32_MAX ? value : UINTMAX_MAX;
}

enum read_header tar_checksum(union block *header, bool /*silent*/) {
  // One pass the compiler can vectorize: the signed sum is the unsigned
  // one less 256 for every byte with its high bit set.
  uint32_t sum = 0, high = 0;
  for (size_t i = 0; i < BLOCKSIZE; i++) {
    unsigned char c = header->buffer[i];
    sum += c;
    high += c >> 7;
  }
  unsigned long unsigned_sum = sum;
  long signed_sum = (long)sum - 256 * (long)high;
  if (unsigned_sum == 0) return HEADER_ZERO_BLOCK;

  // The checksum field counts as eight spaces.
  for (size_t i = 0; i < sizeof header->header.chksum; i++) {
    unsigned_sum -= (unsigned char)header->header.chksum[i];
    signed_sum -= (signed char)header->header.chksum[i];
  }
  unsigned_sum += ' ' * sizeof header->header.chksum;
  signed_sum += ' ' * sizeof header->header.chksum;

  uintmax_t recorded = checksum_field(header->header.chksum, sizeof header->header.chksum);
  if (recorded == UINTMAX_MAX) return HEADER_FAILURE;
  if (recorded != unsigned_sum && recorded != (uintmax_t)(intmax_t)signed_sum)
    return HEADER_FAILURE;
  return HEADER_SUCCESS;
}
