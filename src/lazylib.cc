// Entry points of the decompression libraries that load the library on
// first use. The decoders call the libraries' own names; in a build that
// loads a library on demand these definitions stand in for it.
#include "lazylib.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>

#include "paxerror.h"

namespace {

struct library {
  const char *soname;
  const char *const *symbols;  // all resolved at load, so a partial library is refused
  void **slots;
  std::once_flag once;
  bool loaded;
};

void load(library &lib) {
  std::call_once(lib.once, [&lib] {
    void *h = dlopen(lib.soname, RTLD_NOW | RTLD_LOCAL);
    if (!h) return;
    for (size_t i = 0; lib.symbols[i]; i++)
      if (!(lib.slots[i] = dlsym(h, lib.symbols[i]))) {
        dlclose(h);
        return;
      }
    lib.loaded = true;
  });
}

// Reached only when a decoder runs without decoder_library_ready: the
// library was found at build time and is gone now.
void *slot(library &lib, size_t i) {
  load(lib);
  if (!lib.loaded) FATAL_ERROR((0, 0, "Cannot load %s", lib.soname));
  return lib.slots[i];
}

}  // namespace

#define LAZY_CALL(lib, i, type, args) return reinterpret_cast<type>(slot(lib, i)) args

#ifdef TAR_LAZY_ISAL
#include <isa-l/igzip_lib.h>
namespace {
const char *const isal_symbols[] = {"isal_inflate_init", "isal_inflate_reset", "isal_inflate",
                                    nullptr};
void *isal_slots[3];
library isal_lib{TAR_LAZY_ISAL, isal_symbols, isal_slots, {}, false};
}  // namespace
extern "C" {
void isal_inflate_init(struct inflate_state *s) {
  LAZY_CALL(isal_lib, 0, void (*)(struct inflate_state *), (s));
}
void isal_inflate_reset(struct inflate_state *s) {
  LAZY_CALL(isal_lib, 1, void (*)(struct inflate_state *), (s));
}
int isal_inflate(struct inflate_state *s) {
  LAZY_CALL(isal_lib, 2, int (*)(struct inflate_state *), (s));
}
}
#endif

// igzip decodes gzip where it is built in: zlib is then not called.
#if defined TAR_LAZY_ZLIB && !defined TAR_HAVE_ISAL
#include <zlib.h>
namespace {
const char *const zlib_symbols[] = {"inflateInit2_", "inflate", "inflateEnd", "inflateReset",
                                    nullptr};
void *zlib_slots[4];
library zlib_lib{TAR_LAZY_ZLIB, zlib_symbols, zlib_slots, {}, false};
}  // namespace
extern "C" {
int inflateInit2_(z_streamp s, int bits, const char *version, int size) {
  LAZY_CALL(zlib_lib, 0, int (*)(z_streamp, int, const char *, int), (s, bits, version, size));
}
int inflate(z_streamp s, int flush) {
  LAZY_CALL(zlib_lib, 1, int (*)(z_streamp, int), (s, flush));
}
int inflateEnd(z_streamp s) {
  LAZY_CALL(zlib_lib, 2, int (*)(z_streamp), (s));
}
int inflateReset(z_streamp s) {
  LAZY_CALL(zlib_lib, 3, int (*)(z_streamp), (s));
}
}
#endif

#ifdef TAR_LAZY_BZ2
#include <bzlib.h>
namespace {
const char *const bz2_symbols[] = {"BZ2_bzDecompressInit", "BZ2_bzDecompress",
                                   "BZ2_bzDecompressEnd", nullptr};
void *bz2_slots[3];
library bz2_lib{TAR_LAZY_BZ2, bz2_symbols, bz2_slots, {}, false};
}  // namespace
extern "C" {
int BZ2_bzDecompressInit(bz_stream *s, int verbosity, int small) {
  LAZY_CALL(bz2_lib, 0, int (*)(bz_stream *, int, int), (s, verbosity, small));
}
int BZ2_bzDecompress(bz_stream *s) {
  LAZY_CALL(bz2_lib, 1, int (*)(bz_stream *), (s));
}
int BZ2_bzDecompressEnd(bz_stream *s) {
  LAZY_CALL(bz2_lib, 2, int (*)(bz_stream *), (s));
}
}
#endif

#ifdef TAR_LAZY_LZMA
#include <lzma.h>
namespace {
const char *const lzma_symbols[] = {
    "lzma_alone_decoder", "lzma_stream_decoder", "lzma_stream_decoder_mt", "lzma_code",
    "lzma_end",           "lzma_physmem",        "lzma_cputhreads",        nullptr};
void *lzma_slots[7];
library lzma_lib{TAR_LAZY_LZMA, lzma_symbols, lzma_slots, {}, false};
}  // namespace
extern "C" {
lzma_ret lzma_alone_decoder(lzma_stream *s, uint64_t memlimit) lzma_nothrow {
  LAZY_CALL(lzma_lib, 0, lzma_ret(*)(lzma_stream *, uint64_t), (s, memlimit));
}
lzma_ret lzma_stream_decoder(lzma_stream *s, uint64_t memlimit, uint32_t flags) lzma_nothrow {
  LAZY_CALL(lzma_lib, 1, lzma_ret(*)(lzma_stream *, uint64_t, uint32_t), (s, memlimit, flags));
}
lzma_ret lzma_stream_decoder_mt(lzma_stream *s, const lzma_mt *options) lzma_nothrow {
  LAZY_CALL(lzma_lib, 2, lzma_ret(*)(lzma_stream *, const lzma_mt *), (s, options));
}
lzma_ret lzma_code(lzma_stream *s, lzma_action action) lzma_nothrow {
  LAZY_CALL(lzma_lib, 3, lzma_ret(*)(lzma_stream *, lzma_action), (s, action));
}
void lzma_end(lzma_stream *s) lzma_nothrow {
  LAZY_CALL(lzma_lib, 4, void (*)(lzma_stream *), (s));
}
uint64_t lzma_physmem(void) lzma_nothrow {
  LAZY_CALL(lzma_lib, 5, uint64_t(*)(), ());
}
uint32_t lzma_cputhreads(void) lzma_nothrow {
  LAZY_CALL(lzma_lib, 6, uint32_t(*)(), ());
}
}
#endif

#ifdef TAR_LAZY_ZSTD
#include <zstd.h>
#include <zstd_errors.h>
namespace {
const char *const zstd_symbols[] = {"ZSTD_createDStream",
                                    "ZSTD_freeDStream",
                                    "ZSTD_initDStream",
                                    "ZSTD_decompressStream",
                                    "ZSTD_isError",
                                    "ZSTD_getErrorCode",
                                    nullptr};
void *zstd_slots[6];
library zstd_lib{TAR_LAZY_ZSTD, zstd_symbols, zstd_slots, {}, false};
}  // namespace
extern "C" {
ZSTD_DStream *ZSTD_createDStream(void) {
  LAZY_CALL(zstd_lib, 0, ZSTD_DStream * (*)(), ());
}
size_t ZSTD_freeDStream(ZSTD_DStream *d) {
  LAZY_CALL(zstd_lib, 1, size_t(*)(ZSTD_DStream *), (d));
}
size_t ZSTD_initDStream(ZSTD_DStream *d) {
  LAZY_CALL(zstd_lib, 2, size_t(*)(ZSTD_DStream *), (d));
}
size_t ZSTD_decompressStream(ZSTD_DStream *d, ZSTD_outBuffer *out, ZSTD_inBuffer *in) {
  LAZY_CALL(zstd_lib, 3, size_t(*)(ZSTD_DStream *, ZSTD_outBuffer *, ZSTD_inBuffer *),
            (d, out, in));
}
unsigned ZSTD_isError(size_t code) {
  LAZY_CALL(zstd_lib, 4, unsigned (*)(size_t), (code));
}
ZSTD_ErrorCode ZSTD_getErrorCode(size_t code) {
  LAZY_CALL(zstd_lib, 5, ZSTD_ErrorCode(*)(size_t), (code));
}
}
#endif

bool decoder_library_ready(const char *program) {
  library *lib = nullptr;
#ifdef TAR_LAZY_ISAL
  if (strcmp(program, "gzip") == 0) lib = &isal_lib;
#elif defined TAR_LAZY_ZLIB && !defined TAR_HAVE_ISAL
  if (strcmp(program, "gzip") == 0) lib = &zlib_lib;
#endif
#ifdef TAR_LAZY_BZ2
  if (strcmp(program, "bzip2") == 0) lib = &bz2_lib;
#endif
#ifdef TAR_LAZY_LZMA
  if (strcmp(program, "xz") == 0 || strcmp(program, "lzma") == 0) lib = &lzma_lib;
#endif
#ifdef TAR_LAZY_ZSTD
  if (strcmp(program, "zstd") == 0) lib = &zstd_lib;
#endif
  if (!lib) return true;
  load(*lib);
  return lib->loaded;
}
