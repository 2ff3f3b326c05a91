// Header block layouts of every format the archiver reads or writes.
#pragma once

#include <cstddef>

enum : size_t { BLOCKSIZE = 512 };

// Field widths and offsets are fixed by the archive format; never reorder.
struct posix_header {     // ustar, posix and v7
  char name[100];         //   0
  char mode[8];           // 100
  char uid[8];            // 108
  char gid[8];            // 116
  char size[12];          // 124
  char mtime[12];         // 136
  char chksum[8];         // 148
  char typeflag;          // 156
  char linkname[100];     // 157
  char magic[6];          // 257
  char version[2];        // 263
  char uname[32];         // 265
  char gname[32];         // 297
  char devmajor[8];       // 329
  char devminor[8];       // 337
  char prefix[155];       // 345
                          // 500
};

struct sparse_slot {      // one data region of a sparse member
  char offset[12];
  char numbytes[12];
};

enum { SPARSES_IN_EXTRA_HEADER = 16, SPARSES_IN_OLDKVT_HEADER = 4,
       SPARSES_IN_SPARSE_HEADER = 21, SPARSES_IN_STAR_HEADER = 4,
       SPARSES_IN_STAR_EXT_HEADER = 21 };

struct oldkvt_header {    // oldkvt and kvt, after the common part
  char unused_pad0[257];  //   0
  char magic[8];          // 257: "ustar  " and a NUL, over magic and version
  char unused_pad1[80];   // 265
  char atime[12];         // 345
  char ctime[12];         // 357
  char offset[12];        // 369
  char longnames[4];      // 381
  char unused_pad2;       // 385
  sparse_slot sp[SPARSES_IN_OLDKVT_HEADER];  // 386
  char isextended;        // 482
  char realsize[12];      // 483
                          // 495
};

struct sparse_ext_header {  // extension block after a sparse header
  sparse_slot sp[SPARSES_IN_SPARSE_HEADER];  //   0
  char isextended;                           // 504
};

struct star_header {
  char name[100];
  char mode[8];
  char uid[8];
  char gid[8];
  char size[12];
  char mtime[12];
  char chksum[8];
  char typeflag;
  char linkname[100];
  char magic[6];
  char version[2];
  char uname[32];
  char gname[32];
  char devmajor[8];
  char devminor[8];
  char prefix[131];       // 345
  char atime[12];         // 476
  char ctime[12];         // 488
                          // 500
};

struct star_in_header {
  char fill[345];         //   0
  char prefix[1];         // 345
  char fill2;             // 346
  char fill3[8];          // 347
  char isextended;        // 355
  sparse_slot sp[SPARSES_IN_STAR_HEADER];  // 356
  char realsize[12];      // 452
  char offset[12];        // 464
  char atime[12];         // 476
  char ctime[12];         // 488
  char mfill[8];          // 500
  char xmagic[4];         // 508
};

struct star_ext_header {
  sparse_slot sp[SPARSES_IN_STAR_EXT_HEADER];
  char isextended;
};

union block {
  char buffer[BLOCKSIZE];
  struct posix_header header;
  struct star_header star_header;
  struct oldkvt_header oldkvt_header;
  struct sparse_ext_header sparse_header;
  struct star_in_header star_in_header;
  struct star_ext_header star_ext_header;
};

static_assert(sizeof(block) == BLOCKSIZE);
static_assert(offsetof(posix_header, prefix) == 345);
static_assert(offsetof(oldkvt_header, magic) == offsetof(posix_header, magic));
static_assert(offsetof(oldkvt_header, atime) == 345);
static_assert(offsetof(oldkvt_header, isextended) == 482);
static_assert(offsetof(star_in_header, realsize) == 452);

#define TMAGIC "ustar"  // ustar and posix, NUL-terminated
#define TMAGLEN 6
#define TVERSION "00"
#define TVERSLEN 2
#define OLDKVT_MAGIC "ustar  "  // 7 chars and a NUL
static_assert(sizeof OLDKVT_MAGIC == sizeof oldkvt_header::magic);

// Typeflags.
#define REGTYPE '0'
#define AREGTYPE '\0'
#define LNKTYPE '1'
#define SYMTYPE '2'
#define CHRTYPE '3'
#define BLKTYPE '4'
#define DIRTYPE '5'
#define FIFOTYPE '6'
#define CONTTYPE '7'
#define XHDTYPE 'x'
#define XGLTYPE 'g'
#define SOLARIS_XHDTYPE 'X'
#define KVT_DUMPDIR 'D'
#define KVT_LONGLINK 'K'
#define KVT_LONGNAME 'L'
#define KVT_MULTIVOL 'M'
#define KVT_SPARSE 'S'
#define KVT_VOLHDR 'V'

// Permission bits as stored in headers.
#define TSUID 04000
#define TSGID 02000
#define TSVTX 01000
#define TUREAD 00400
#define TUWRITE 00200
#define TUEXEC 00100
#define TGREAD 00040
#define TGWRITE 00020
#define TGEXEC 00010
#define TOREAD 00004
#define TOWRITE 00002
#define TOEXEC 00001

// What reading a header found.
enum read_header {
  HEADER_STILL_UNREAD,
  HEADER_SUCCESS,
  HEADER_SUCCESS_EXTENDED,
  HEADER_ZERO_BLOCK,
  HEADER_END_OF_FILE,
  HEADER_FAILURE
};

// HEADER_ZERO_BLOCK for a block of zeros, HEADER_SUCCESS when the checksum
// field (octal) matches the block's byte sum taken unsigned or, as old
// writers did, signed, the field itself counted as eight blanks;
// HEADER_FAILURE otherwise. Never prints: SILENT is kept for the callers.
enum read_header tar_checksum(union block *header, bool silent);
