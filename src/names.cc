// The name list: names recorded while the options are parsed, file lists,
// member selection, reports of names never found, and the identity caches.
#include "names.h"

#include <argp.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "misc.h"
#include "paxerror.h"
#include "paxnames.h"
#include "quotearg.h"

// Records names and -C directories as the options are parsed, then feeds them to member selection
// or to a walk over the names. The elements sit in name_array; name_next_elt reads them forward
// through name_index, and name_gather turns them into the linked list from namelist to nametail,
// whole or one name at a time. name_match counts and selects entries and enters their directories,
// name_from_list hands them out in turn, and names_notfound reports what was missed and frees the
// list. These share match_count, so a second walk needs blank_name_list first. Path helpers and
// cached user and group lookups stand beside this.
struct name_entry *namelist = nullptr;
struct name_entry *nametail = nullptr;
// Cursor of name_from_list. Null makes the next call start at the head, so free_namelist resets it
// along with the list it points into.
struct name_entry *kvt_list_name = nullptr;
// name_next_elt sets this when it passes an NELT_FMASK element, and addname copies it into the new
// entry. An entry therefore has to be added before the next element is read.
int matching_flags = 0;
bool warn_regex_usage = false;

// ---------------------------------------------------------------- recording

namespace {
struct name_array_elt {
  enum nelt_type type;
  const char *v;  // NELT_NAME, NELT_CHDIR: the argument as given
  int flags;      // NELT_FMASK
};
}  // namespace

static std::vector<name_array_elt> name_array;
// Index of the first element not yet read. It moves forward in name_next_elt and goes back to 0 in
// name_term.
static size_t name_index;
static int name_array_flags;  // flag word of the last name recorded
static std::string name_buffer;

void name_init() {
  name_array.reserve(10);
  name_buffer.reserve(102);
}

void name_term() {
  // Swapping with an empty temporary gives the storage back, where clear() would keep the
  // capacity. The strings behind v are not owned here and stay untouched.
  std::vector<name_array_elt>().swap(name_array);
  name_index = 0;
  name_array_flags = 0;
  // The last element returned by name_next_elt points into this buffer, so it must not be used
  // after this.
  std::string().swap(name_buffer);
}

void name_add_name(const char *name, int flags) {
  if (flags != name_array_flags) {
    // The flags go in ahead of the name they apply to. Names a, b and c with flags 0, 0 and 8 are
    // recorded as a, b, mask 8, c; the first two need no mask because both the recorder and
    // matching_flags start at 0.
    name_array.push_back({NELT_FMASK, nullptr, flags});
    name_array_flags = flags;
  }
  name_array.push_back({NELT_NAME, name, 0});
}

void name_add_dir(const char *dir) {
  name_array.push_back({NELT_CHDIR, dir, 0});
}

// ---------------------------------------------------------------- file lists

namespace {
// Device and inode together identify a file, so a list reached again through a link or another
// spelling of its path is still recognised.
struct file_id {
  dev_t dev;
  ino_t ino;
};
}  // namespace

static std::vector<file_id> file_id_list;
// Argument vectors and words spliced in by update_argv: option parsing
// keeps pointers into them for the whole run.
static std::vector<std::unique_ptr<const char *[]>> spliced_argvs;
// A deque, because push_back leaves existing elements in place. In a vector, growth could move the
// strings and break the c_str() pointers already stored in an argument vector.
static std::deque<std::string> spliced_words;

// Remember the file list FILE; fatal if a list with its identity was read.
static void add_file_id(const char *file) {
  struct stat st;
  if (stat(file, &st) != 0) stat_fatal(file);
  for (auto const &id : file_id_list)
    if (id.dev == st.st_dev && id.ino == st.st_ino)
      FATAL_ERROR((0, 0, "%s: file list already read", quotearg_colon(file)));
  file_id_list.push_back({st.st_dev, st.st_ino});
}

// Split DATA into names ended by TERMINATOR (or end of data), skipping
// empty ones. A NUL met while the terminator is a newline turns everything
// so far into one name (NULs as newlines) and NUL into the terminator.
// *NUL_TERMINATED tells which terminator was in force at the end.
static std::vector<std::string> read_name_from_file(const std::string &data, const char *file,
                                                    char terminator, bool *nul_terminated) {
  std::vector<std::string> names;
  std::string cur;
  for (char c : data) {
    if (c == terminator) {
      if (!cur.empty()) names.push_back(std::move(cur));
      // A moved-from string has no specified content, so it is cleared before the next name is
      // collected.
      cur.clear();
    } else if (c == '\0') {
      WARNOPT(WARN_FILENAME_WITH_NULS,
              (0, 0, "%s: file name read contains nul character", quotearg_colon(file)));
      // With a newline terminator, the data "a", newline, "b", NUL, "c" gives two names: "a",
      // newline, "b" as one, then "c". This branch runs at most once per list, since afterwards a
      // NUL is the terminator and a newline is an ordinary character.
      std::string merged;
      for (auto const &n : names) {
        merged += n;
        merged += '\n';
      }
      merged += cur;
      names.clear();
      cur.clear();
      if (!merged.empty()) names.push_back(std::move(merged));
      terminator = '\0';
    } else {
      cur += c;
    }
  }
  // The last name needs no terminator after it.
  if (!cur.empty()) names.push_back(std::move(cur));
  *nul_terminated = terminator == '\0';
  return names;
}

// The words a list contributes to the arguments.
static std::vector<std::string> file_list_words(const std::string &data, const char *file,
                                                char terminator) {
  bool nul_terminated;
  std::vector<std::string> names = read_name_from_file(data, file, terminator, &nul_terminated);
  // A plain newline list goes back as it is, so a line starting with '-' is later parsed as an
  // option.
  if (!nul_terminated && !verbatim_files_from_option) return names;
  std::vector<std::string> words;
  words.reserve(names.size());
  for (auto &n : names) {
    // Here names are to be taken literally. The list "-x", "y" becomes --add-file, -x, y, so that
    // option parsing sees -x as an argument and not as an option.
    if (n[0] == '-') words.emplace_back("--add-file");
    words.push_back(std::move(n));
  }
  return words;
}

// Appends everything up to end of file to DATA. A read interrupted by a signal is retried; on
// another error the result is false, errno is still set, and DATA may hold a part of the input.
static bool read_all(int fd, std::string &data) {
  char chunk[8192];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    data.append(chunk, n);
  }
}

// FD stays open and remains the caller's to close.
std::vector<std::string> read_file_list_names(int fd, const char *file, char terminator) {
  std::string data;
  if (!read_all(fd, data)) read_fatal(file);
  return file_list_words(data, file, terminator);
}

void update_argv(const char *file, struct argp_state *state) {
  bool is_stdin = std::strcmp(file, "-") == 0;
  int fd;
  if (is_stdin) {
    request_stdin("T");
    fd = STDIN_FILENO;
  } else {
    add_file_id(file);
    fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) open_fatal(file);
  }
  std::string data;
  if (!read_all(fd, data)) read_fatal(file);
  if (!is_stdin) close(fd);
  // Set before the early return below, so an empty list also counts as the option having been
  // used.
  files_from_option = true;

  std::vector<std::string> words = file_list_words(data, file, filename_terminator);
  if (words.empty()) return;

  int count = (int)words.size();
  int start = state->next;
  // With argc 5, next 3 and two words, the new vector has 8 slots: 0 to 2 copied, 3 and 4 the
  // words, 5 and 6 the old 3 and 4, and 7 the closing null. state->next is left at 3, so parsing
  // goes on with the first inserted word.
  auto argv = std::make_unique<const char *[]>(state->argc + count + 1);
  for (int i = 0; i < start; i++) argv[i] = state->argv[i];
  for (int i = 0; i < count; i++) {
    spliced_words.push_back(std::move(words[i]));
    argv[start + i] = spliced_words.back().c_str();
  }
  for (int i = start; i < state->argc; i++) argv[i + count] = state->argv[i];
  argv[state->argc + count] = nullptr;
  state->argv = const_cast<char **>(argv.get());
  state->argc += count;
  // The move hands over ownership without moving the array itself, so state->argv stays valid.
  // Earlier vectors are kept too, as pointers into them may still be in use.
  spliced_argvs.push_back(std::move(argv));
}

// ---------------------------------------------------------------- reading the array

const struct name_elt *name_next_elt(bool change_dirs) {
  static struct name_elt entry;
  while (name_index < name_array.size()) {
    name_array_elt const &ep = name_array[name_index++];
    if (ep.type == NELT_FMASK) {
      // A mask is not returned to the caller; it takes effect for the names that follow it.
      matching_flags = ep.flags;
      continue;
    }
    // Work on a copy, so that the recorded argument keeps its original form for
    // name_elts_for_each.
    name_buffer = ep.v;
    // "dir///" becomes "dir", while "/" and "///" both end as "/" because one character is always
    // left.
    size_t len = name_buffer.size();
    while (len > 1 && name_buffer[len - 1] == '/') len--;
    name_buffer.resize(len);

    if (ep.type == NELT_CHDIR && change_dirs) {
      // Through the directory stack, so that a volume switch can still get
      // back to where the run started to open the next volume.
      chdir_do(chdir_arg(name_buffer.c_str()));
      continue;
    }
    // Unquoting comes after the trimming, so a slash written as an escape at the end is kept:
    // "a\057" gives "a/".
    if (unquote_option) unquote_string(name_buffer);
    if (incremental_option && ep.type == NELT_NAME) register_individual_file(name_buffer.c_str());
    entry.type = ep.type;
    entry.v = name_buffer.c_str();
    return &entry;
  }
  return nullptr;
}

// Starts at name_index without moving it, so elements already consumed are left out and a later
// name_next_elt still returns the ones shown here.
void name_elts_for_each(void (*fn)(enum nelt_type type, const char *v, void *data), void *data) {
  for (size_t i = name_index; i < name_array.size(); i++)
    if (name_array[i].type != NELT_FMASK) fn(name_array[i].type, name_array[i].v, data);
}

const char *name_next(bool change_dirs) {
  const struct name_elt *nelt = name_next_elt(change_dirs);
  return nelt ? nelt->v : nullptr;
}

// ---------------------------------------------------------------- the name list

struct name_entry *make_name(const char *name) {
  // A null NAME leaves the name empty. length is a cached copy of the name's size that the
  // matching code relies on, so code that changes name must update it too.
  auto *p = new name_entry;
  if (name) p->name = name;
  p->length = p->name.size();
  return p;
}

void free_name(struct name_entry *p) {
  delete p;
}

struct name_entry *addname(const char *string, int dir_index, bool from_user,
                           struct name_entry *parent) {
  struct name_entry *name = make_name(string);
  name->prev = nametail;
  name->from_user = from_user;
  name->dir_index = dir_index;
  name->matching_flags = matching_flags;
  name->parent = parent;
  if (nametail)
    nametail->next = name;
  else
    namelist = name;
  nametail = name;
  return name;
}

// The neighbours are joined first and the entry's own links cleared last, as both are needed to
// repair the list. An entry without a neighbour on one side was the head or the tail, so namelist
// or nametail moves instead.
void remname(struct name_entry *name) {
  if (name->prev)
    name->prev->next = name->next;
  else
    namelist = name->next;
  if (name->next)
    name->next->prev = name->prev;
  else
    nametail = name->prev;
  name->next = name->prev = nullptr;
}

static void free_namelist() {
  for (name_entry *p = namelist, *next; p; p = next) {
    next = p->next;
    free_name(p);
  }
  namelist = nametail = kvt_list_name = nullptr;
}

// Directory index in force while gathering; kept across calls under
// --same-order.
static int gather_dir_index;

void name_gather() {
  const struct name_elt *ep;
  if (same_order_option) {
    while ((ep = name_next_elt(false)) && ep->type == NELT_CHDIR)
      gather_dir_index = chdir_arg(ep->v);
    // The previous name is dropped as the next one arrives, so the list holds a single name at a
    // time. When the names run out the old list stays, with its counts, for names_notfound.
    if (ep) {
      free_namelist();
      struct name_entry *held = addname(ep->v, gather_dir_index, true, nullptr);
      held->match_count = 0;
    } else if (gather_dir_index != 0 &&
               !(nametail && nametail->name.empty() && nametail->dir_index == gather_dir_index)) {
      // Called again after every unmatched member: one such entry is enough.
      addname("", gather_dir_index, false, nullptr);
    }
    return;
  }

  int last_name_dir = 0;
  for (;;) {
    while ((ep = name_next_elt(false)) && ep->type == NELT_CHDIR)
      gather_dir_index = chdir_arg(ep->v);
    if (!ep) break;
    addname(ep->v, gather_dir_index, true, nullptr);
    last_name_dir = gather_dir_index;
  }
  // A -C with no name after it would otherwise be lost. An entry with an empty name carries its
  // index; namelist_match and name_from_list pass over such entries.
  if (gather_dir_index != last_name_dir) addname("", gather_dir_index, false, nullptr);
}

// The first entry with a non-empty name that matches FILE_NAME.
static struct name_entry *namelist_match(const char *file_name) {
  for (name_entry *p = namelist; p; p = p->next)
    if (!p->name.empty() && exclude_fnmatch(p->name.c_str(), file_name, p->matching_flags))
      return p;
  return nullptr;
}

bool name_match(const char *file_name) {
  size_t length = std::strlen(file_name);
  for (;;) {
    struct name_entry *cursor = namelist;
    if (!cursor) return true;

    // An empty name at the head selects every member: its directory is entered once, and freeing
    // the list makes later calls return at the test above.
    if (cursor->name.empty()) {
      chdir_do(cursor->dir_index);
      free_namelist();
      return true;
    }

    cursor = namelist_match(file_name);
    if (cursor) {
      // A directory and the members under it count once together. A
      // pattern may be longer than the member name it matched.
      bool under = cursor->length < length && file_name[cursor->length] == '/';
      if (!(under && recursion_option) || cursor->match_count == 0) cursor->match_count++;
      chdir_do(cursor->dir_index);
      bool result = occurrence_option == 0 ? cursor->match_count != 0
                                           : cursor->match_count == occurrence_option;
      // Once the starting member is found, an empty list lets every later member through. The
      // result is computed before this because the entry behind cursor is freed here.
      if (starting_file_option) free_namelist();
      return result;
    }

    // Under --same-order, a member that no longer matches a name already matched means it is time
    // for the next name. The loop repeats only if the new head has a zero count; at the end of the
    // names the old head is still there, and repeating would not finish.
    if (same_order_option && namelist->match_count) {
      name_gather();
      if (namelist && namelist->match_count == 0) continue;
    }
    return false;
  }
}

// Counts nothing and enters no directory, but under --same-order it can still replace the list
// through name_gather, so entry pointers held from before may be dead.
struct name_entry *name_scan(const char *file_name) {
  for (;;) {
    struct name_entry *cursor = namelist_match(file_name);
    if (cursor) return cursor;
    if (same_order_option && namelist && namelist->match_count) {
      name_gather();
      if (namelist && namelist->match_count == 0) continue;
    }
    return nullptr;
  }
}

bool all_names_found(tar_stat *p) {
  if (p->file_name.empty() || occurrence_option == 0 || p->had_trailing_slash) return false;
  size_t len = p->file_name.size();
  for (name_entry *cursor = namelist; cursor; cursor = cursor->next) {
    // Only the slash at that position is tested, not the text before it. Answering false is the
    // cautious choice, as it merely keeps the walk going. When both lengths are equal the index
    // reads the string's closing NUL, which is valid.
    if ((!cursor->name.empty() && cursor->match_count < occurrence_option) ||
        (len >= cursor->length && p->file_name[cursor->length] == '/'))
      return false;
  }
  return true;
}

static void regex_usage_warning(const char *name) {
  if (warn_regex_usage && fnmatch_pattern_has_wildcards(name, 0)) {
    WARN((0, 0, "Pattern matching characters used in file names"));
    WARN((0, 0,
          "Use --wildcards to enable pattern matching, or --no-wildcards to suppress this "
          "warning"));
  }
}

void names_notfound() {
  for (name_entry *cursor = namelist; cursor; cursor = cursor->next) {
    if (cursor->name.empty()) continue;
    bool unsatisfied =
        occurrence_option == 0 ? cursor->match_count == 0 : cursor->match_count < occurrence_option;
    if (!unsatisfied) continue;
    regex_usage_warning(cursor->name.c_str());
    if (cursor->match_count == 0)
      ERROR((0, 0, "%s: Not found in archive", quotearg_colon(cursor->name.c_str())));
    else
      ERROR((0, 0, "%s: Required occurrence not found in archive",
             quotearg_colon(cursor->name.c_str())));
  }
  free_namelist();

  // Names still unread under --same-order never reached the list, so they are reported straight
  // from the record.
  if (same_order_option) {
    const char *name;
    while ((name = name_next(true))) {
      regex_usage_warning(name);
      ERROR((0, 0, "%s: Not found in archive", quotearg_colon(name)));
    }
  }
}

bool excluded_name(const char *name) {
  return excluded_file_name(excluded, name);
}

struct name_entry *name_from_list() {
  // The entry handed out last stays under the cursor and is skipped next time by its count. After
  // the end the cursor is null, so another call scans from the head again and finds entries that
  // were added uncounted in the meantime.
  if (!kvt_list_name) kvt_list_name = namelist;
  while (kvt_list_name && (kvt_list_name->match_count || kvt_list_name->name.empty()))
    kvt_list_name = kvt_list_name->next;
  if (kvt_list_name) {
    kvt_list_name->match_count++;
    chdir_do(kvt_list_name->dir_index);
    return kvt_list_name;
  }
  return nullptr;
}

void blank_name_list() {
  kvt_list_name = nullptr;
  for (name_entry *p = namelist; p; p = p->next) p->match_count = 0;
}

// ---------------------------------------------------------------- utilities

bool unquote_string(std::string &s) {
  bool result = true;
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    // A lone backslash at the very end is copied as it is and does not make the result false.
    if (c != '\\' || i + 1 == s.size()) {
      out += c;
      continue;
    }
    char n = s[++i];
    switch (n) {
      case '\\':
        out += '\\';
        break;
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case '?':
        out += '\177';
        break;
      case '0' ... '7': {
        unsigned value = n - '0';
        // Takes at most three octal digits in total: "\1234" gives the character 0123, which is
        // 'S', followed by '4'. Values above 255 keep their low eight bits.
        for (int k = 1; k < 3 && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7'; k++)
          value = value * 8 + (s[++i] - '0');
        out += (char)(value & 0xff);
        break;
      }
      default:
        out += '\\';
        out += n;
        result = false;
    }
  }
  s.swap(out);
  return result;
}

std::string normalize_filename(const char *name) {
  std::string path;
  if (name[0] != '/') {
    // With a null buffer getcwd allocates the result with malloc, hence free as the deleter.
    std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
    if (cwd) path = cwd.get();
    path += '/';
  }
  path += name;

  // Resolve component by component; components that do not exist are kept.
  std::deque<std::string> todo;
  auto push_components = [&todo](const std::string &p) {
    std::deque<std::string> parts;
    size_t i = 0;
    while (i <= p.size()) {
      size_t j = p.find('/', i);
      if (j == std::string::npos) j = p.size();
      if (j > i) parts.emplace_back(p, i, j - i);
      i = j + 1;
    }
    // Inserted at the front, so a link's target is resolved before the components that followed
    // the link.
    todo.insert(todo.begin(), parts.begin(), parts.end());
  };
  push_components(path);

  // Holds the resolved part without a trailing slash; empty stands for the root. With "/a/l/x" and
  // l a link to "../b", it goes "/a", "", "/b", "/b/x".
  std::string resolved;
  int links = 0;
  while (!todo.empty()) {
    std::string c = std::move(todo.front());
    todo.pop_front();
    if (c == ".") continue;
    if (c == "..") {
      // The links before this point are already resolved, so cutting the last component gives the
      // real parent. At the root there is nothing to cut and it stays empty.
      size_t slash = resolved.rfind('/');
      resolved.resize(slash == std::string::npos ? 0 : slash);
      continue;
    }
    std::string candidate = resolved + "/" + c;
    struct stat st;
    // After 40 links, further ones are kept as ordinary components, which ends the loop on links
    // that point at each other.
    if (links < 40 && lstat(candidate.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      // One byte more than the reported size, so that a result shorter than the buffer proves the
      // target was not cut off. Some file systems report size 0 for links, hence the fallback of
      // 256.
      std::string target(st.st_size > 0 ? st.st_size + 1 : 256, '\0');
      ssize_t n = readlink(candidate.c_str(), target.data(), target.size());
      if (n > 0 && (size_t)n < target.size()) {
        target.resize(n);
        links++;
        // An absolute target starts over from the root; a relative one continues from the
        // directory holding the link.
        if (target[0] == '/') resolved.clear();
        push_components(target);
        continue;
      }
    }
    resolved = std::move(candidate);
  }
  return resolved.empty() ? "/" : resolved;
}

std::string new_name(const char *dir, const char *name) {
  std::string r = dir;
  // An empty DIR gets no slash, which would turn a relative NAME into an absolute one.
  if (!r.empty() && r.back() != '/') r += '/';
  r += name;
  return r;
}

bool contains_dot_dot(const char *name) {
  const char *p = name;
  for (;;) {
    // p is at the start of a component here, so "a..b" does not count, and neither does "...",
    // whose third character is not a slash or the end.
    if (p[0] == '.' && p[1] == '.' && (p[2] == '/' || !p[2])) return true;
    while (*p && *p != '/') p++;
    if (!*p) return false;
    p++;
  }
}

static hash_string_set *individual_file_table;

void register_individual_file(const char *name) {
  struct stat st;
  int rc = dereference_option ? stat(name, &st) : lstat(name, &st);
  // A name whose status cannot be read is left unregistered, just like a directory.
  if (rc == 0 && !S_ISDIR(st.st_mode)) hash_string_insert(&individual_file_table, name);
}

bool is_individual_file(const char *name) {
  return hash_string_lookup(individual_file_table, name);
}

// ---------------------------------------------------------------- identity caches

static std::optional<std::string> cached_uname;
static std::optional<std::string> cached_gname;
// cached_uid and cached_uname form one pair used in both directions, as do the group values. They
// must change together, and a failed lookup leaves them as they were.
static uid_t cached_uid;
static gid_t cached_gid;
static uid_t cached_no_such_uid;
static gid_t cached_no_such_gid;
static std::optional<std::string> cached_no_such_uname;
static std::optional<std::string> cached_no_such_gname;

std::string uid_to_uname(uid_t uid) {
  // The cached unknown number starts at 0, so without the test for 0 root would be reported as
  // unknown before it was ever looked up.
  if (uid != 0 && uid == cached_no_such_uid) return "";
  if (!cached_uname || uid != cached_uid) {
    struct passwd *pw = getpwuid(uid);
    if (!pw) {
      cached_no_such_uid = uid;
      return "";
    }
    cached_uid = uid;
    cached_uname = pw->pw_name;
  }
  return *cached_uname;
}

std::string gid_to_gname(gid_t gid) {
  if (gid != 0 && gid == cached_no_such_gid) return "";
  if (!cached_gname || gid != cached_gid) {
    struct group *gr = getgrgid(gid);
    if (!gr) {
      cached_no_such_gid = gid;
      return "";
    }
    cached_gid = gid;
    cached_gname = gr->gr_name;
  }
  return *cached_gname;
}

bool uname_to_uid(const char *uname, uid_t *uidp) {
  // The optional tells "nothing cached yet" apart from a cached name, so no special value is
  // needed here as it is for the numbers.
  if (cached_no_such_uname && *cached_no_such_uname == uname) return false;
  if (!cached_uname || *cached_uname != uname) {
    struct passwd *pw = getpwnam(uname);
    if (!pw) {
      cached_no_such_uname = uname;
      return false;
    }
    cached_uid = pw->pw_uid;
    cached_uname = uname;
  }
  *uidp = cached_uid;
  return true;
}

bool gname_to_gid(const char *gname, gid_t *gidp) {
  if (cached_no_such_gname && *cached_no_such_gname == gname) return false;
  // On a hit the group database is not consulted; after a successful lookup the pair belongs to
  // GNAME, so the assignment below serves both cases.
  if (!cached_gname || *cached_gname != gname) {
    struct group *gr = getgrnam(gname);
    if (!gr) {
      cached_no_such_gname = gname;
      return false;
    }
    cached_gid = gr->gr_gid;
    cached_gname = gname;
  }
  *gidp = cached_gid;
  return true;
}
