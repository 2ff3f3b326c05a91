// Entry points of the decompression and ACL libraries that load the
// library on first use. The callers use the libraries' own names; in a
// build that loads a library on demand these definitions stand in for it.
#include "lazylib.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>

#include "paxerror.h"

namespace {

// Each library is described by a `library` record that pairs a null-terminated list of symbol
// names with an array of slots. `load` fills the slots through dlopen and dlsym, once per record,
// and the outcome stands for the rest of the run. The extern "C" definitions carry the libraries'
// own names and forward through a slot, picked by its position in the list. Compression wrappers
// stop with a fatal error when their library is not loaded, so callers ask decoder_library_ready
// or encoder_library_ready first. ACL wrappers return a failure value instead and need no such
// call.
struct library {
  // Taken from the TAR_LAZY_* macro of the library, which is both the build switch and the name
  // handed to dlopen, so it has to expand to a string.
  const char *soname;
  const char *const *symbols;  // all resolved at load, so a partial library is refused
  // Parallel to symbols without its final null: slots[i] is the address of symbols[i]. The array
  // must hold at least as many elements as there are names, since load writes one per name with no
  // bound of its own.
  void **slots;
  // Makes the record neither copyable nor movable, so the tables are static objects passed by
  // reference.
  std::once_flag once;
  // The one test of whether the slots may be used. A slot that is not null proves nothing, because
  // a load that failed halfway leaves the earlier ones filled.
  bool loaded;
};

// Tries the library once per record. A failure counts as the one try, so later calls return at
// once with loaded still false. Threads arriving during the first call wait for it, and call_once
// makes the slots and loaded visible to them.
void load(library &lib) {
  std::call_once(lib.once, [&lib] {
    // RTLD_NOW makes unresolved functions fail here, where the caller can still choose another
    // way, and not in the middle of a stream. RTLD_LOCAL keeps the library's symbols out of the
    // global scope, where they would share names with the wrappers below.
    void *h = dlopen(lib.soname, RTLD_NOW | RTLD_LOCAL);
    if (!h) return;
    // The lookup goes through the handle h, so it finds the library's own function. A search of
    // the global scope could return the wrapper of the same name, which would then call itself.
    for (size_t i = 0; lib.symbols[i]; i++)
      if (!(lib.slots[i] = dlsym(h, lib.symbols[i]))) {
        // Slots filled before the missing name now hold stale addresses. They are never called,
        // because loaded stays false.
        dlclose(h);
        return;
      }
    // Set last, once every name has resolved. The handle is not kept and the library is not closed
    // after this, so the slots stay valid until the process ends.
    lib.loaded = true;
  });
}

// Reached only when a decoder runs without decoder_library_ready: the
// library was found at build time and is gone now.
[[maybe_unused]] void *slot(library &lib, size_t i) {
  // Cheap after the first time: call_once then just checks its flag. Each wrapper call passes
  // through here, so the order in which the entry points are first used does not matter.
  load(lib);
  if (!lib.loaded) FATAL_ERROR((0, 0, "Cannot load %s", lib.soname));
  return lib.slots[i];
}

}  // namespace

// The type must be the exact pointer type of the symbol at index i, as the cast checks nothing.
// The args come with their own parentheses: LAZY_CALL(bz2_lib, 1, int (*)(bz_stream *), (s))
// becomes a return of slot(bz2_lib, 1), cast to that type and called with (s). In a void function
// this returns a void expression, which C++ allows.
#define LAZY_CALL(lib, i, type, args) return reinterpret_cast<type>(slot(lib, i)) args

#ifdef TAR_LAZY_ISAL
#include <isa-l/igzip_lib.h>
namespace {
// The position of a name is the index its wrapper passes to LAZY_CALL. Inserting or reordering
// names means renumbering the wrappers and resizing the slots; the same holds for every table
// below.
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
// zlib's inflateInit2 is a macro that calls this function with the header's version string and the
// size of z_stream. Both are passed on unchanged, so the library loaded at run time can reject a
// caller built against an incompatible header.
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
// The threaded decoder and the two system queries are required like the rest. A library without
// lzma_stream_decoder_mt is refused whole, and decoder_library_ready is then false for both "xz"
// and "lzma".
const char *const lzma_symbols[] = {
    "lzma_alone_decoder", "lzma_stream_decoder", "lzma_stream_decoder_mt", "lzma_code",
    "lzma_end",           "lzma_physmem",        "lzma_cputhreads",        nullptr};
void *lzma_slots[7];
library lzma_lib{TAR_LAZY_LZMA, lzma_symbols, lzma_slots, {}, false};
}  // namespace
extern "C" {
// lzma_nothrow repeats the exception specification of the declaration in lzma.h, which a
// definition has to match. No exception may therefore leave these wrappers.
lzma_ret lzma_alone_decoder(lzma_stream *s, uint64_t memlimit) lzma_nothrow {
  LAZY_CALL(lzma_lib, 0, lzma_ret(*)(lzma_stream *, uint64_t), (s, memlimit));
}
lzma_ret lzma_stream_decoder(lzma_stream *s, uint64_t memlimit, uint32_t flags) lzma_nothrow {
  LAZY_CALL(lzma_lib, 1, lzma_ret(*)(lzma_stream *, uint64_t, uint32_t), (s, memlimit, flags));
}
lzma_ret lzma_stream_decoder_mt(lzma_stream *s, const lzma_mt *options) lzma_nothrow {
  LAZY_CALL(lzma_lib, 2, lzma_ret(*)(lzma_stream *, const lzma_mt *), (s, options));
}
// Encoding streams are driven through this wrapper as well, so it needs lzma_lib loaded even in a
// run that only compresses.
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
// Also the check for results of the compression calls, yet it always goes through the decoder
// table zstd_lib.
unsigned ZSTD_isError(size_t code) {
  LAZY_CALL(zstd_lib, 4, unsigned (*)(size_t), (code));
}
ZSTD_ErrorCode ZSTD_getErrorCode(size_t code) {
  LAZY_CALL(zstd_lib, 5, ZSTD_ErrorCode(*)(size_t), (code));
}
}
#endif

// The encoders' entry points, loaded with their library when a run writes
// its format in process; apart from the decoders' so that either works
// without the other's symbols.
#ifdef TAR_LAZY_ZLIB
#include <zlib.h>
namespace {
const char *const zlib_enc_symbols[] = {"deflateInit2_",        "deflate", "deflateEnd",
                                        "deflateReset",         "crc32",   "crc32_combine",
                                        "deflateSetDictionary", nullptr};
void *zlib_enc_slots[7];
// Has its own once flag and handle although it names the same library as zlib_lib. dlopen counts
// its references, so when one table is refused and closes its handle, the library stays mapped for
// the other.
library zlib_enc_lib{TAR_LAZY_ZLIB, zlib_enc_symbols, zlib_enc_slots, {}, false};
}  // namespace
extern "C" {
// Reached through zlib's deflateInit2 macro, which supplies the version and size arguments.
int deflateInit2_(z_streamp s, int level, int method, int bits, int mem, int strategy,
                  const char *version, int size) {
  LAZY_CALL(zlib_enc_lib, 0, int (*)(z_streamp, int, int, int, int, int, const char *, int),
            (s, level, method, bits, mem, strategy, version, size));
}
int deflate(z_streamp s, int flush) {
  LAZY_CALL(zlib_enc_lib, 1, int (*)(z_streamp, int), (s, flush));
}
int deflateEnd(z_streamp s) {
  LAZY_CALL(zlib_enc_lib, 2, int (*)(z_streamp), (s));
}
int deflateReset(z_streamp s) {
  LAZY_CALL(zlib_enc_lib, 3, int (*)(z_streamp), (s));
}
// Takes no stream, so nothing ties it to an earlier deflateInit2_. A checksum taken first loads
// the whole encoder table.
uLong crc32(uLong crc, const Bytef *buf, uInt len) {
  LAZY_CALL(zlib_enc_lib, 4, uLong(*)(uLong, const Bytef *, uInt), (crc, buf, len));
}
uLong crc32_combine(uLong a, uLong b, z_off_t len) {
  LAZY_CALL(zlib_enc_lib, 5, uLong(*)(uLong, uLong, z_off_t), (a, b, len));
}
int deflateSetDictionary(z_streamp s, const Bytef *dict, uInt len) {
  LAZY_CALL(zlib_enc_lib, 6, int (*)(z_streamp, const Bytef *, uInt), (s, dict, len));
}
}
#endif

#ifdef TAR_LAZY_BZ2
namespace {
const char *const bz2_enc_symbols[] = {"BZ2_bzCompressInit", "BZ2_bzCompress", "BZ2_bzCompressEnd",
                                       nullptr};
void *bz2_enc_slots[3];
library bz2_enc_lib{TAR_LAZY_BZ2, bz2_enc_symbols, bz2_enc_slots, {}, false};
}  // namespace
extern "C" {
int BZ2_bzCompressInit(bz_stream *s, int block, int verbosity, int work) {
  LAZY_CALL(bz2_enc_lib, 0, int (*)(bz_stream *, int, int, int), (s, block, verbosity, work));
}
int BZ2_bzCompress(bz_stream *s, int action) {
  LAZY_CALL(bz2_enc_lib, 1, int (*)(bz_stream *, int), (s, action));
}
int BZ2_bzCompressEnd(bz_stream *s) {
  LAZY_CALL(bz2_enc_lib, 2, int (*)(bz_stream *), (s));
}
}
#endif

#ifdef TAR_LAZY_LZMA
namespace {
// Just the two names the decoder table lacks.
const char *const lzma_enc_symbols[] = {"lzma_stream_encoder_mt", "lzma_stream_encoder_mt_memusage",
                                        nullptr};
void *lzma_enc_slots[2];
library lzma_enc_lib{TAR_LAZY_LZMA, lzma_enc_symbols, lzma_enc_slots, {}, false};
}  // namespace
extern "C" {
lzma_ret lzma_stream_encoder_mt(lzma_stream *s, const lzma_mt *options) lzma_nothrow {
  LAZY_CALL(lzma_enc_lib, 0, lzma_ret(*)(lzma_stream *, const lzma_mt *), (s, options));
}
uint64_t lzma_stream_encoder_mt_memusage(const lzma_mt *options) lzma_nothrow {
  LAZY_CALL(lzma_enc_lib, 1, uint64_t(*)(const lzma_mt *), (options));
}
}
#endif

#ifdef TAR_LAZY_ZSTD
namespace {
const char *const zstd_enc_symbols[] = {"ZSTD_createCCtx", "ZSTD_freeCCtx", "ZSTD_CCtx_setParameter",
                                        "ZSTD_compressStream2", nullptr};
void *zstd_enc_slots[4];
library zstd_enc_lib{TAR_LAZY_ZSTD, zstd_enc_symbols, zstd_enc_slots, {}, false};
}  // namespace
extern "C" {
ZSTD_CCtx *ZSTD_createCCtx(void) {
  LAZY_CALL(zstd_enc_lib, 0, ZSTD_CCtx * (*)(), ());
}
size_t ZSTD_freeCCtx(ZSTD_CCtx *c) {
  LAZY_CALL(zstd_enc_lib, 1, size_t(*)(ZSTD_CCtx *), (c));
}
size_t ZSTD_CCtx_setParameter(ZSTD_CCtx *c, ZSTD_cParameter p, int value) {
  LAZY_CALL(zstd_enc_lib, 2, size_t(*)(ZSTD_CCtx *, ZSTD_cParameter, int), (c, p, value));
}
size_t ZSTD_compressStream2(ZSTD_CCtx *c, ZSTD_outBuffer *out, ZSTD_inBuffer *in,
                            ZSTD_EndDirective end) {
  LAZY_CALL(zstd_enc_lib, 3,
            size_t(*)(ZSTD_CCtx *, ZSTD_outBuffer *, ZSTD_inBuffer *, ZSTD_EndDirective),
            (c, out, in, end));
}
}
#endif

#ifdef TAR_LAZY_ACL
// ACLs are read and written only with --acls: without the library, every
// file system looks like one without ACLs.
#include <acl/libacl.h>
#include <sys/acl.h>

#include <cerrno>
namespace {
// Thirteen names, numbered 0 to 12 row by row: acl_get_entry is 1 and acl_calc_mask is 2.
const char *const acl_symbols[] = {"acl_free",          "acl_get_entry",
                                   "acl_calc_mask",     "acl_get_permset",
                                   "acl_get_qualifier", "acl_get_tag_type",
                                   "acl_from_text",     "acl_get_file",
                                   "acl_set_fd",        "acl_set_file",
                                   "acl_equiv_mode",    "acl_entries",
                                   "acl_get_perm",      nullptr};
void *acl_slots[13];
library acl_lib{TAR_LAZY_ACL, acl_symbols, acl_slots, {}, false};
// The counterpart of slot for ACLs: a library that cannot be loaded gives a null pointer and not a
// fatal error, so the run goes on.
template <typename F>
F acl_fn(size_t i) {
  load(acl_lib);
  if (!acl_lib.loaded) {
    // The code reported for a file system without ACL support, so callers that test errno take the
    // same path in both cases. It is set anew on each call, since load itself runs once.
    errno = ENOTSUP;
    return nullptr;
  }
  return reinterpret_cast<F>(acl_slots[i]);
}
}  // namespace
// Calls symbol i when the library is loaded, else returns failed, which must be the value the real
// function uses for an error: -1 for int results, null for pointers. It expands to two statements
// and so has to be the whole body of its function.
#define ACL_CALL(i, type, args, failed)        \
  if (auto f = acl_fn<type>(i)) return f args; \
  return failed
extern "C" {
// The exception among the failure values: without the library no ACL object was ever handed out,
// so there is nothing to release and 0 reports success. errno is still set to ENOTSUP.
int acl_free(void *obj) {
  ACL_CALL(0, int (*)(void *), (obj), 0);
}
int acl_get_entry(acl_t acl, int id, acl_entry_t *e) {
  ACL_CALL(1, int (*)(acl_t, int, acl_entry_t *), (acl, id, e), -1);
}
int acl_calc_mask(acl_t *acl) {
  ACL_CALL(2, int (*)(acl_t *), (acl), -1);
}
int acl_get_permset(acl_entry_t e, acl_permset_t *ps) {
  ACL_CALL(3, int (*)(acl_entry_t, acl_permset_t *), (e, ps), -1);
}
void *acl_get_qualifier(acl_entry_t e) {
  ACL_CALL(4, void *(*)(acl_entry_t), (e), nullptr);
}
int acl_get_tag_type(acl_entry_t e, acl_tag_t *tag) {
  ACL_CALL(5, int (*)(acl_entry_t, acl_tag_t *), (e, tag), -1);
}
acl_t acl_from_text(const char *text) {
  ACL_CALL(6, acl_t(*)(const char *), (text), nullptr);
}
acl_t acl_get_file(const char *path, acl_type_t type) {
  ACL_CALL(7, acl_t(*)(const char *, acl_type_t), (path, type), nullptr);
}
int acl_set_fd(int fd, acl_t acl) {
  ACL_CALL(8, int (*)(int, acl_t), (fd, acl), -1);
}
int acl_set_file(const char *path, acl_type_t type, acl_t acl) {
  ACL_CALL(9, int (*)(const char *, acl_type_t, acl_t), (path, type, acl), -1);
}
// Here 0 means that the mode bits express the whole ACL and 1 that they do not, so -1 keeps a
// missing library apart from both answers.
int acl_equiv_mode(acl_t acl, mode_t *mode) {
  ACL_CALL(10, int (*)(acl_t, mode_t *), (acl, mode), -1);
}
int acl_entries(acl_t acl) {
  ACL_CALL(11, int (*)(acl_t), (acl), -1);
}
int acl_get_perm(acl_permset_t ps, acl_perm_t perm) {
  ACL_CALL(12, int (*)(acl_permset_t, acl_perm_t), (ps, perm), -1);
}
}
#endif

// Maps the program name to its decoder table and loads it. In a build with just TAR_LAZY_BZ2,
// "bzip2" loads bz2_lib and returns the outcome, while "zstd" matches nothing and returns true
// without loading.
bool decoder_library_ready([[maybe_unused]] const char *program) {
  library *lib = nullptr;
#ifdef TAR_LAZY_ISAL
  // At most one of the two gzip branches is compiled, so "gzip" means a single table. With igzip
  // built in neither is, and the answer is true.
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
  // No table means there is nothing to load on demand. True does not say that the program's format
  // can be decoded in process.
  if (!lib) return true;
  load(*lib);
  // A false answer is final for the run, as load does not try again.
  return lib->loaded;
}

bool encoder_library_ready([[maybe_unused]] const char *program) {
  library *lib = nullptr;
  // The encoders share lzma_code, lzma_end, lzma_physmem and ZSTD_isError
  // with the decoders.
  bool shared_ready = true;
#ifdef TAR_LAZY_ZLIB
  // Encoding gzip uses zlib whichever library decodes it; the igzip table holds inflate functions
  // only.
  if (strcmp(program, "gzip") == 0) lib = &zlib_enc_lib;
#endif
#ifdef TAR_LAZY_BZ2
  if (strcmp(program, "bzip2") == 0) lib = &bz2_enc_lib;
#endif
#ifdef TAR_LAZY_LZMA
  if (strcmp(program, "xz") == 0) {
    lib = &lzma_enc_lib;
    // Loads the decoder table now, so that the first lzma_code of a compression does not end in
    // slot's fatal error.
    shared_ready = decoder_library_ready(program);
  }
#endif
#ifdef TAR_LAZY_ZSTD
  if (strcmp(program, "zstd") == 0) {
    lib = &zstd_enc_lib;
    shared_ready = decoder_library_ready(program);
  }
#endif
  if (!lib) return true;
  load(*lib);
  // Both tables must have loaded. If the encoder symbols resolve but the shared decoder ones do
  // not, the answer is false. For gzip and bzip2 shared_ready keeps its initial true, so their
  // encoder table alone decides.
  return lib->loaded && shared_ready;
}
