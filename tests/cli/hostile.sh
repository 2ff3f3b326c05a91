#!/bin/bash
# Damaged and unusual archives found by the fuzz targets (fuzz/). Each
# case is one the sanitizers reported; run under -DTAR_SANITIZE=ON (with
# clang++) to see the fault return.
source "$(dirname "$0")/lib.sh"

# unpack NAME: decode the gzip-compressed base64 text on standard input.
unpack() { base64 -d | gzip -d >"$1"; }

case_begin "an archive that ends inside its first record: the short record is completed in place"
# One member and its end blocks, 2048 bytes, no padding to a whole record.
unpack short.tar <<'B64'
H4sIAAAAAAACA0tjoD0wAAIzExMwDQToNBCYIrFB4maGhgYMCgZ0cBtDaXFJYhHQSoaRCVISSxK5
GEbBKBgFo2AUjDQAAEV3BcQACAAA
B64
check_out 0 "f" $TAR -tf short.tar
check_out 0 "data" $TAR -xOf short.tar f
check_out 0 "f" $TAR -b1 -tf short.tar

case_begin "a long name spanning several data blocks is read whole"
# A GNU long-name record of 1502 bytes ("d/" and 1500 n's), three blocks.
unpack long.tar <<'B64'
H4sIAAAAAAACA+3VywkCMRQF0JSSCiajGZOtBUwTgiAiRPDTv4i6kgE3iug5m3e5BbzbpS4tx33b
jNu2C+/R30zdec31ke99raWEOIYPOB9Pq0OM4U+tUwPg53zH/7+OehmGqf1/zjnPFkOIvf0HAAAA
AAAAgJdcABvESm4AKAAA
B64
long=d/$(printf 'n%.0s' $(seq 1500))
check_out 0 "$long" $TAR -tf long.tar
check_out 0 "$long" $TAR -b1 -tf long.tar

finish
