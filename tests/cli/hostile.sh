#!/bin/bash
# Damaged and unusual archives found by the fuzz targets (fuzz/). The
# first two cases are ones the sanitizers reported: run them under
# -DTAR_SANITIZE=ON with clang++ to see the fault return.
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

case_begin "a member cut short in a short last record is reported as the end of the archive"
# A member claiming 30000 bytes in a 4096-byte file: the seek over its data
# must not be tried from the short record (it used to fail as "tpxlseek not
# stopped at a record boundary").
unpack trunc.tar <<'B64'
H4sIAAAAAAACA0vKTGegNTAAAjMTEzANBGi0uZGJGVwMKg5UbcSgYMBAB1BaXJJYBLSSYWSCilEw
CkbBKBgFo2AUjIJRMApGwSgYBSMCAACo+6clABAAAA==
B64
eof="tar: Unexpected EOF in archive
tar: Error is not recoverable: exiting now"
check 2 "big" "$eof" $TAR -tf trunc.tar

finish
