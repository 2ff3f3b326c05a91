// Writes the tar(1) manual page. The options come from the option table,
// in --help's groups and order; the lists of warning keywords, checkpoint
// actions, quoting styles, formats, pax keywords and compression suffixes
// come from the tables the program itself uses, so that the page cannot
// name what the program does not know, nor leave out what it does.
#include <argp.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "checkpoint.h"
#include "quotearg.h"
#include "suffix.h"
#include "tar.h"
#include "warning.h"
#include "xheader.h"

// Text for roff: backslashes and minus signs escaped, no line starting
// with a control character.
static std::string roff(const std::string &text) {
  // Works one character at a time with no look-ahead. The input must be plain text: passing roff
  // markup through it again would turn each font change such as \fB into visible letters.
  std::string out;
  bool line_start = true;
  for (char c : text) {
    // The guard \& has no width, so it is harmless when the text lands in the middle of an output
    // line. Without it, groff would take a line such as ".o files" as a request and drop it. The
    // start of TEXT counts as a line start, because callers usually print the result right after a
    // newline.
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    // Set after the test above, so it describes the position of the next character: only a newline
    // makes the next one the start of a line.
    line_start = c == '\n';
    // \e prints the escape character itself, so \1 in the text becomes \e1 and the reader sees \1
    // again. A bare '-' may be typeset as a hyphen; \- keeps options fit for copying into a shell.
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  return out;
}

// The option table carries no length; it ends at the first entry where these three fields are all
// zero, and the loops over it must stop there before looking further.
static bool is_end(const struct argp_option *o) {
  return !o->name && !o->key && !o->doc;
}

// Differs from the end entry only in having a doc text, so one entry can never satisfy both tests.
static bool is_heading(const struct argp_option *o) {
  return !o->name && !o->key && o->doc;
}

// An argp key may be any integer, and options without a short letter use keys outside the
// printable characters. The range is checked first because isprint is defined only for unsigned
// char values and EOF. Documentation entries are excluded since their key is not an option letter.
static bool has_short(const struct argp_option *o) {
  return o->key > 0 && o->key < 128 && isprint(o->key) && !(o->flags & OPTION_DOC);
}

// "\fB\-f\fR, \fB\-\-file\fR=\fIARCHIVE\fR" for an entry and its aliases.
static std::string option_names(const struct argp_option *o, const struct argp_option *end) {
  // The argument name and its optional flag are taken from the first entry alone and applied to
  // every alias in [o, end), because argp aliases inherit them from the option they follow.
  const char *arg = o->arg;
  bool optional = o->flags & OPTION_ARG_OPTIONAL;
  std::string out;
  auto add = [&](const std::string &s) { out += out.empty() ? s : ", " + s; };
  // Two passes over the same range put all the short names before the long ones, whatever their
  // order in the table.
  for (const struct argp_option *a = o; a < end; a++)
    if (has_short(a)) {
      std::string s = "\\fB\\-" + std::string(1, (char)a->key) + "\\fR";
      if (arg) s += optional ? " [\\fI" + roff(arg) + "\\fR]" : " \\fI" + roff(arg) + "\\fR";
      add(s);
    }
  for (const struct argp_option *a = o; a < end; a++)
    if (a->name) {
      // A documentation entry names a value and not an option, so it gets neither dashes nor an
      // argument.
      if (a->flags & OPTION_DOC) {
        add("\\fB" + roff(a->name) + "\\fR");
        continue;
      }
      std::string s = "\\fB\\-\\-" + roff(a->name) + "\\fR";
      // For an optional argument the '=' belongs inside the brackets: name "checkpoint" with
      // argument N comes out as --checkpoint[=N], while a required one gives --file=ARCHIVE.
      if (arg) s += optional ? "[=\\fI" + roff(arg) + "\\fR]" : "=\\fI" + roff(arg) + "\\fR";
      add(s);
    }
  return out;
}

// Each turn of the loop takes either one heading or one option together with the aliases behind
// it, and moves on by that many entries. The table must already be in the order wanted on the
// page, since nothing is sorted here.
static void print_options() {
  const struct argp_option *o = tar_option_table();
  while (!is_end(o)) {
    if (is_heading(o)) {
      // --help ends its headings with a colon, which a manual subsection does not want: "Some
      // group:" becomes .SS "Some group". An empty heading is left alone, as back() needs at least
      // one character.
      std::string h = o->doc;
      if (!h.empty() && h.back() == ':') h.pop_back();
      printf(".SS \"%s\"\n", roff(h).c_str());
      o++;
      continue;
    }
    // Ends up at the first entry that is not an alias of this one. The end test comes first, so
    // the scan cannot run past the table.
    const struct argp_option *next = o + 1;
    while (!is_end(next) && (next->flags & OPTION_ALIAS)) next++;
    // Only the main entry's flag is looked at: when it is hidden, its aliases are left out with
    // it, because the step to the next entry below is taken either way.
    if (!(o->flags & OPTION_HIDDEN)) {
      // argp puts options with a negative group last, without a heading in the table, so one is
      // made up here where the group first drops below zero: groups 0, -1, -1 give it before the
      // second entry only. The comparison with the table start must come first, as o[-1] does not
      // exist there.
      if (o->group < 0 && (o == tar_option_table() || o[-1].group >= 0)) printf(".SS \"Help\"\n");
      printf(".TP\n%s\n", option_names(o, next).c_str());
      std::string help = tar_option_help(o);
      // The help texts are lower-case fragments, made into sentences here: "do this" becomes "Do
      // this." The cast is needed because toupper is undefined for a negative char. Both steps
      // skip an empty text, which has no first or last character.
      if (!help.empty()) help[0] = (char)toupper((unsigned char)help[0]);
      if (!help.empty() && help.back() != '.') help += '.';
      printf("%s\n", roff(help).c_str());
    }
    o = next;
  }
}

// ---------------------------------------------------------------------
// Page pieces

static void sh(const char *title) {
  // TITLE goes out as it is, inside double quotes, so it must hold no quote or backslash of its
  // own.
  printf(".SH \"%s\"\n", title);
}

// The same rule for TITLE as in sh(); print_options escapes its headings itself because they come
// from the table.
static void ss(const char *title) {
  printf(".SS \"%s\"\n", title);
}

// A paragraph of running text.
static void pp(const std::string &text) {
  // TEXT is plain and is escaped here, so the result of bold() cannot be used in it: its font
  // changes would be printed as letters.
  printf(".PP\n%s\n", roff(text).c_str());
}

// Takes plain text and returns roff, which makes it fit for the tag of tp() but not for any
// argument that is escaped later.
static std::string bold(const std::string &text) {
  return "\\fB" + roff(text) + "\\fR";
}

// A tagged paragraph; TAG is roff already.
static void tp(const std::string &tag, const std::string &text) {
  // .TP takes exactly the next input line as the tag, so TAG must not contain a newline; whatever
  // followed it would fall into the body.
  printf(".TP\n%s\n%s\n", tag.c_str(), roff(text).c_str());
}

// Command lines, indented and unfilled.
static void commands(const std::string &lines) {
  // .nf keeps the line breaks and runs of spaces, and .RE undoes the indent of .RS, so text after
  // the block is set normally again. LINES carries no final newline, since the format adds it; one
  // more would leave a blank line.
  printf(".PP\n.RS\n.nf\n%s\n.fi\n.RE\n", roff(lines).c_str());
}

// A task: what it does, then the commands that do it.
static void example(const std::string &what, const std::string &lines) {
  pp(what);
  commands(lines);
}

// The part of the help documentation before ("\v") or after the options.
static std::string doc_part(bool after) {
  // argp splits its documentation string at the first vertical tab, which belongs to neither half:
  // "A\vB" gives "A" before and "B" after. With no such character the whole text counts as before,
  // and the part after is empty.
  std::string d = tar_help_doc();
  size_t v = d.find('\v');
  if (v == std::string::npos) return after ? "" : d;
  return after ? d.substr(v + 1) : d.substr(0, v);
}

// Lines of TEXT as an indented, unfilled block.
static void print_verbatim(const std::string &text) {
  // TEXT must end with a newline, unlike that of commands(): .fi is a request only at the start of
  // a line, and without it the rest of the page would stay unfilled.
  printf(".PP\n.nf\n%s.fi\n", roff(text).c_str());
}

// ---------------------------------------------------------------------
// Sections

static void print_description() {
  sh("DESCRIPTION");
  // The first paragraph follows .SH directly and so needs no .PP. The text is an argument of
  // printf and not its format, so a percent sign in it would do no harm.
  printf("%s",
         roff("KVT tar saves many files together into a single tape or disk archive, and can "
              "restore individual files from the archive. It packs regular files, directories, "
              "symbolic and hard links, devices and FIFOs; it lists, extracts, compares, appends "
              "to, updates, concatenates and deletes from archives in the v7, ustar, pax, oldkvt "
              "and kvt formats. The archive is a file, a device, standard input or output, or a "
              "file or device on another host reached through a remote shell and tpx(8).\n")
             .c_str());
  pp("Exactly one operation is given, as an option from the first group below: -c creates, "
     "-t lists, -x extracts, -d compares, -r appends, -u updates, -A concatenates, --delete "
     "deletes, --test-label tests the volume label. -f names the archive; without it the "
     "archive is the TAPE environment variable, or standard input or output. The other words "
     "are the files to archive, or the members to act on (all when none is named; a "
     "directory stands for everything below it).");
  pp("--delete rewrites the archive file in place: the members kept move over the deleted "
     "ones and the file is cut at the new end. A delete that is interrupted (a signal, a full "
     "disk, a crash) leaves an archive that is neither the old one nor the new one; keep a copy "
     "of an archive that matters until the delete has ended well. It cannot work on a magnetic "
     "tape.");
  pp("In the traditional form the first argument is a word of option letters without a dash "
     "(for example cvf), and the letters that take an argument take the next words in order: "
     "tar cvbf 20 out.tar dir is tar -c -v -b 20 -f out.tar dir.");
  pp("Options act in command-line order: an option that changes how names match, or -C, "
     "affects only the names after it. The words of the TAR_OPTIONS environment variable come "
     "before the command-line words. Long options may be shortened to any unambiguous "
     "prefix.");
  pp("Each line of a file given with -T (--files-from) is a name. Unless "
     "--verbatim-files-from is given, a line that begins with '-' is taken as an option, just "
     "as if it had been given on the command line at that place; --add-file names a file "
     "whose name begins with a dash.");
  pp("Member names are stored without a leading '/' and without '../' components, and "
     "extraction never writes outside the directory it extracts into, through '..' or through "
     "links the archive makes, unless --absolute-names (-P) is given.");
}

static void print_dates() {
  sh("DATES");
  pp("--mtime, --newer (-N, --after-date), --newer-mtime and the {...} values of --pax-option "
     "take a date or a file, decided in this order: a text that begins with '/' or '.' names "
     "a file, which must exist (else \"Date sample file not found\"); any other text that "
     "reads as a date is that date; failing that, a text that names an existing file (such "
     "as d/notes.txt) names that file. The date of a file is its modification time (with "
     "--dereference, that of the file a symbolic link points to). Write ./yesterday for a "
     "file that is called like a date. These are dates:");
  // The columns are lined up with spaces, which survive because the block is unfilled. When adding
  // a form, start its explanation in the same column.
  commands(
      "2027-01-04             midnight at the start of that day, local time\n"
      "2027-01-04 10:30       a time of day too (seconds may follow: 10:30:15)\n"
      "2027-01-04T10:30:00Z   ISO 8601, here in UTC\n"
      "10:30 UTC              today, in the zone named\n"
      "Jan 4 2027             month names and their abbreviations\n"
      "@1700000000            seconds since 1970-01-01 00:00 UTC\n"
      "now, yesterday         relative to the time tar started\n"
      "2 days ago, +1 hour    years, months, weeks, days, hours, minutes, seconds\n"
      "last friday            a day of the week");
  pp("Dates without a zone are local time (the TZ environment variable). A text that is "
     "neither a date nor a file is the usage error \"Unknown date format `TEXT'\" (status "
     "2, nothing is archived); in a {...} value of --pax-option it is a warning, and the "
     "value is kept as written. With --verbose, a date read differently from how it is "
     "written is shown as read (\"Option --mtime: Treating date `yesterday' as ...\").");
  pp("-N DATE stores a file when its data or its status (owner, mode, links: the change time) "
     "changed after DATE, so a file that was only renamed or given another mode counts as new. "
     "--newer-mtime DATE compares the modification time only. When listing or extracting "
     "either one selects members whose modification time is not older than DATE. Only one "
     "threshold date may be given, and not together with --listed-incremental.");
}

static void print_transform() {
  sh("FILE NAME TRANSFORMATIONS");
  pp("--transform (--xform) EXPRESSION changes member names as they are stored or extracted, "
     "with sed-like substitutions. EXPRESSION is one or more expressions separated by ';', "
     "applied in order to each name:");
  commands("s/REGEX/REPLACEMENT/FLAGS");
  // A backslash passes through three layers: "\\1" in this source is \1 in the text, roff() makes
  // it \e1, and the page shows \1. Write only the C escape here.
  pp("Any character may stand for the '/' (s,a,b, works too); a backslash before it makes it "
     "part of the text. REGEX is a POSIX basic regular expression (extended with the x flag). "
     "In REPLACEMENT, & is the whole match, \\1 to \\9 the groups, \\n and \\t a newline and a "
     "tab, \\L and \\U turn the rest lower or upper case, \\l and \\u the next character, and \\E "
     "ends a case change. The FLAGS are:");
  tp(bold("g"), "replace every match, not only the first");
  tp(bold("N"), "(a number) replace only the Nth match");
  tp(bold("i"), "ignore case");
  tp(bold("x"), "REGEX is an extended regular expression");
  // The tag is joined from roff pieces, so only the two letters are bold and the comma between
  // them is not.
  tp(bold("r") + ", " + bold("R"),
     "apply, or do not apply, to the names of regular files and directories");
  tp(bold("h") + ", " + bold("H"), "apply, or do not apply, to the targets of hard links");
  tp(bold("s") + ", " + bold("S"), "apply, or do not apply, to the targets of symbolic links");
  pp("By default an expression applies to every kind of name; an expression flags=KINDS (for "
     "example flags=rh;) sets the kinds the expressions after it apply to. --strip-components=N "
     "removes N leading components first; --show-transformed-names lists the names as "
     "changed. A malformed expression is a usage error.");
  example("Store the tree src as project-1.0/...:",
          "tar -cf project.tar --transform='s,^src,project-1.0,' src");
  // The components are stripped before the expression runs: pkg/Docs/A.TXT first becomes
  // Docs/A.TXT, then docs/a.txt.
  example("Extract names in lower case, dropping the top directory:",
          "tar -xf pkg.tar --strip-components=1 --transform='s/.*/\\L&/'");
}

static void print_incremental() {
  sh("INCREMENTAL BACKUPS");
  pp("A snapshot file (-g FILE, --listed-incremental=FILE) records, for each directory "
     "archived, its device, inode and modification time and the names it held. A run with a "
     "snapshot file that does not exist yet (or --level=0) is a full backup (level 0) and "
     "writes the snapshot; every later run with the same file archives only what changed "
     "since the run that wrote it, records each directory's contents as a directory member, "
     "and replaces the snapshot with the new state. So each run is one level above the one "
     "before. For a level-1 backup against the full one every time, give each run a copy of "
     "the snapshot the full backup wrote:");
  // A run replaces the snapshot it is given, so the full backup's state is kept aside in
  // home-0.snar and the level-1 run gets a copy of it. Repeating the last two commands then
  // compares with level 0 again, not with the previous level 1.
  commands(
      "tar -cf home-0.tar -g home.snar home          # level 0\n"
      "cp home.snar home-0.snar\n"
      "cp home-0.snar home-1.snar\n"
      "tar -cf home-1.tar -g home-1.snar home        # level 1: changes since level 0");
  pp("To restore, extract the archives in the order they were made, each with -g /dev/null "
     "(the snapshot is not read; the directory members are): files that were deleted between "
     "two runs are deleted again, so the tree ends as it was at the last run. --level=0 forces "
     "a full backup with an existing snapshot file. -G (--incremental) reads and writes the "
     "older incremental form without a snapshot file. --no-check-device ignores device "
     "numbers, for file systems whose numbers change between mounts.");
  // The order matters: the level-1 archive holds only the changes and must be laid over the tree
  // that the full one restored.
  commands(
      "tar -xf home-0.tar -g /dev/null\n"
      "tar -xf home-1.tar -g /dev/null");
}

static void print_multivolume() {
  sh("MULTI-VOLUME ARCHIVES");
  pp("With -M (--multi-volume) an archive goes on over several volumes. Each -f names the "
     "next volume; with -L NUMBER (--tape-length) no volume holds more than NUMBER x 1024 "
     "bytes: a record that would cross that length starts the next volume. When "
     "the names run out, or a device is full, tar asks on the terminal for the next volume, "
     "or runs the info script.");
  pp("-F COMMAND (--info-script, --new-volume-script) is run through /bin/sh at the end of "
     "each volume, instead of the question. It sees TAR_VERSION, TAR_ARCHIVE (the volume "
     "just finished), TAR_VOLUME (the number of the volume to come), TAR_BLOCKING_FACTOR, "
     "TAR_SUBCOMMAND (the operation, such as -c or -x), TAR_FORMAT and TAR_FD. A line it "
     "writes to the descriptor TAR_FD (for example echo \"vol$TAR_VOLUME.tar\" >&$TAR_FD) is "
     "the name of the next volume; without one the same name is used again (the script "
     "changed the tape). Exit status 0 goes on with the next volume; any other status, or "
     "being killed, stops tar with \"`COMMAND' command failed\" and exit status 2. -F implies "
     "-M. --volno-file FILE keeps the volume number in FILE.");
  // The length counts units of 1024 bytes, so 1048576 means 1 GiB a volume. The single quotes keep
  // the calling shell from expanding the variables; they are set only when tar runs the script,
  // which after vol1.tar sees TAR_VOLUME as 2 and answers vol2.tar.
  commands(
      "tar -cM -L 1048576 -f vol1.tar -f vol2.tar -f vol3.tar big/\n"
      "tar -xM -F 'echo vol$TAR_VOLUME.tar >&$TAR_FD' -f vol1.tar");
}

// The formats in the order of --help's list, with their limits.
static void print_formats() {
  // Joins two sources by format name: the option table decides which formats appear, in what order
  // and with what short description, and the table below adds the limits, which are written by
  // hand and must be kept in step with the program.
  sh("ARCHIVE FORMATS");
  pp("-H FORMAT (--format) chooses the format of a new archive; reading recognises every "
     "format by itself. The default is kvt, or pax when --pax-option, --xattrs, --acls or "
     "--selinux is given.");
  // A row whose name is not in the option table is never printed, and a format without a row, or
  // with an empty one like posix, shows its short description alone. So a new format needs a row
  // here only to have its limits told.
  struct {
    const char *name, *limits;
  } const limits[] = {
      {"v7",
       "names and link targets up to 99 bytes; no owner or group names, no devices or FIFOs; "
       "sizes below 8 GiB. Only for the oldest readers."},
      {"oldkvt", "as kvt, with the layout of early versions; for archives that must match them."},
      {"kvt",
       "names and link targets of any length (in extra members), large sizes, ids and times "
       "(base-256 numbers), sparse files, incremental directory members and multi-volume "
       "continuation. Read by this tar and most others; the default."},
      {"ustar",
       "names up to 256 bytes, split at a '/' into 155 and 100; link targets up to 100 bytes; "
       "sizes below 8 GiB, ids below 2097152, owner names up to 31 bytes. Read everywhere."},
      {"pax",
       "ustar plus extended records: names, links, sizes, ids and times of any length or "
       "precision (nanoseconds), extended attributes, ACLs and SELinux contexts. The "
       "portable choice for new archives."},
      {"posix", ""},
  };
  // The loop condition is the opposite of is_end(). Named documentation entries are the ones that
  // stand for formats; headings have no name and real options lack the flag, so both are passed
  // over.
  for (const struct argp_option *o = tar_option_table(); o->name || o->key || o->doc; o++) {
    if (!(o->flags & OPTION_DOC) || !o->name) continue;
    std::string text = o->doc ? o->doc : "";
    // The limits follow the table's text after a colon: "some format" with limits "names up to 99
    // bytes" reads "Some format: names up to 99 bytes". Testing for an empty string avoids a colon
    // with nothing behind it.
    for (auto &l : limits)
      if (strcmp(l.name, o->name) == 0 && *l.limits) text += ": " + std::string(l.limits);
    // Harmless on an empty text too: text[0] is then the terminating null, which toupper gives
    // back unchanged.
    text[0] = (char)toupper((unsigned char)text[0]);
    tp(bold(o->name), text);
  }
  pp("Which to choose: pax to share an archive with other systems and keep every attribute; "
     "kvt (the default) for backups read back by this tar, above all incremental and "
     "multi-volume ones; ustar where a reader knows nothing newer and the names fit; v7 only "
     "for the oldest systems. A member a format cannot hold is reported and left out, and "
     "tar ends with status 2.");
}

static void print_pax() {
  sh("PAX OPTIONS");
  pp("--pax-option LIST sets how pax archives are written and read. LIST is a comma-separated "
     "list of these settings:");
  tp(bold("delete=PATTERN"),
     "leave out the records whose keyword matches the wildcard PATTERN, when writing, and "
     "ignore them when reading");
  // The percent signs are not doubled for printf, because pp() and tp() pass the text as an
  // argument: %d and %% reach the page exactly as written here.
  tp(bold("exthdr.name=TEMPLATE"),
     "the name of each extended header member; %d is the member's directory, %f its base "
     "name, %p the process id, %n a sequence number and %% a percent sign (default "
     "%d/PaxHeaders.%p/%f)");
  tp(bold("globexthdr.name=TEMPLATE"), "the same for global headers");
  tp(bold("exthdr.mtime=DATE") + ", " + bold("globexthdr.mtime=DATE"),
     "the modification time stored in the headers' own members, as seconds since the epoch "
     "(or {DATE-OR-FILE}, see DATES)");
  tp(bold("KEYWORD=VALUE"), "add the record KEYWORD=VALUE to the global header");
  tp(bold("KEYWORD:=VALUE"), "add the record KEYWORD=VALUE to each member's header");
  pp("A value written {DATE-OR-FILE} is replaced by that date in seconds. The records this tar "
     "reads, in the order of its keyword table, are below; those marked protected can be "
     "neither set nor deleted:");
  // Builds one running sentence from the keyword table, such as "one, two (protected), three", and
  // the full stop is added when it is printed. A keyword added to the table shows up here by
  // itself.
  std::string list;
  for (auto const &k : xheader_keyword_table()) {
    if (!list.empty()) list += ", ";
    list += k.keyword;
    if (k.is_protected) list += " (protected)";
  }
  pp(list + ".");
  pp("Records of attributes (SCHILY.xattr.*, LIBARCHIVE.xattr.*), ACLs (SCHILY.acl.access, "
     "SCHILY.acl.default) and SELinux contexts (RHT.security.selinux) are read with --xattrs, "
     "--acls and --selinux. Other keywords are ignored with a warning (class "
     "unknown-keyword).");
  commands("tar --format=pax --pax-option=delete=atime,delete=ctime -cf out.tar dir");
}

// The option list and the suffix list are derived from the program's tables, while the paragraphs
// between them are fixed text that has to be changed by hand.
static void print_compression() {
  sh("COMPRESSION");
  pp("An option chooses the compression of an archive being written, by the program "
     "named:");
  const struct argp_option *o = tar_option_table();
  for (; o->name || o->key || o->doc; o++) {
    // Aliases are skipped here because they are collected with their main entry below; taken alone
    // they would be listed a second time.
    if (o->flags & (OPTION_ALIAS | OPTION_DOC | OPTION_HIDDEN)) continue;
    std::string help = tar_option_help(o);
    // A compression option is recognised by its help text alone: rfind with position 0 can match
    // only at the very start. Rewording that phrase in the option table would silently empty this
    // list, so the two must change together.
    if (help.rfind("filter the archive through ", 0) != 0) continue;
    const struct argp_option *next = o + 1;
    while ((next->name || next->key || next->doc) && (next->flags & OPTION_ALIAS)) next++;
    // What is left after the common phrase is the program: "filter the archive through gzip"
    // leaves "gzip" as the description. The prefix is spelled out twice, and both copies must stay
    // the same.
    tp(option_names(o, next), help.substr(strlen("filter the archive through ")));
  }
  pp("gzip, bzip2, xz and zstd archives are written in this process, on every processor, "
     "when their libraries were found at build time (--compress-threads and --compress-level "
     "set how); the others, and all of them without their library, go through the program. "
     "-I PROGRAM (--use-compress-program) takes any program that filters standard input to "
     "standard output and reads with -d; it may carry its own options (-I 'zstd -19 -T0'), "
     "and is always run. When reading, the compression is recognised from the data itself, "
     "and the formats whose library was found are read in this process too. tar --version "
     "names the formats written and read so.");
  pp("With -a (--auto-compress), creating an archive picks the program by the archive name's "
     "suffix (the part after the last dot):");
  // A vector of pairs and not a map, so that the programs keep the order in which the suffix table
  // first names them. The linear search is no burden for so short a list.
  std::vector<std::pair<std::string, std::string>> by_program;
  for (auto const &e : compression_suffix_table()) {
    auto it = by_program.begin();
    while (it != by_program.end() && it->first != e.program) it++;
    if (it == by_program.end()) {
      by_program.emplace_back(e.program, "");
      // Adding an element may move the vector's storage and invalidates the end iterator, so the
      // iterator is taken anew before it is used below.
      it = by_program.end() - 1;
    }
    // The table holds suffixes without their dot, which is added here: entries gz and tgz for the
    // same program are gathered into ".gz, .tgz", even when other programs' entries lie between
    // them.
    it->second += (it->second.empty() ? "." : ", .") + std::string(e.suffix);
  }
  for (auto const &p : by_program) tp(bold(p.first), p.second);
}

static void print_warnings() {
  sh("WARNINGS");
  pp("--warning=KEYWORD turns a class of warnings on, --warning=no-KEYWORD off; the option may "
     "be given many times and acts in order. --warning=none turns every class off. A class "
     "turned off only loses its message: the exit status is the same. The keywords, which may "
     "be shortened to an unambiguous prefix, are:");
  for (auto const &w : warning_keywords()) tp(bold(w.keyword), w.doc);
  // The two exceptions are named in fixed text, not read from the table above, so a change to the
  // default classes has to be made here too.
  pp("Every class is on by default except new-directory and rename-directory, which -v turns "
     "on.");
}

static void print_checkpoints() {
  sh("CHECKPOINTS");
  pp("--checkpoint[=N] runs the checkpoint actions every N records (default 10) read or "
     "written; --checkpoint=.N also prints a dot. --checkpoint-action=ACTION adds an action; "
     "the actions run in the order given, and without any the action is echo. The actions "
     "are:");
  // This table ends at an entry with a null name, so no count is needed.
  for (const checkpoint_action_kind *k = checkpoint_action_kinds(); k->name; k++) {
    std::string tag = k->name;
    // Appended piece by piece: g++ 12 -O3 warns falsely of overlap on "x" + string.
    if (k->value) {
      // Forms the argument as the user types it: value N gives "=N" when required and "[=N]" when
      // optional. An action without a value keeps its bare name. The tag is still plain text here
      // and is escaped once, by bold().
      tag += k->value_optional ? "[=" : "=";
      tag += k->value;
      if (k->value_optional) tag += ']';
    }
    tp(bold(tag), k->doc);
  }
  pp("In STRING, %u is the checkpoint number and %s \"read\" or \"write\"; quotes around "
     "STRING are removed, and backslash escapes such as \\n are understood.");
  commands("tar -c --checkpoint=1000 --checkpoint-action='echo=%u records' -f big.tar big");
}

// The samples are run through the real quoting code for each style, so the page shows what the
// program prints and needs no change when a style does.
static void print_quoting() {
  sh("QUOTING STYLES");
  pp("Names in listings and messages are quoted by the style that --quoting-style=STYLE sets "
     "(default escape); --quote-chars and --no-quote-chars add or remove characters to quote. "
     "--quoting-style=help lists the styles. Here is how each shows the names it's a file and "
     "tab<TAB>here (<TAB> standing for a tab left as it is):");
  // One sample has a space and an apostrophe, the other a tab: characters that the styles treat
  // differently.
  const char *samples[] = {"it's a file", "tab\there"};
  // The style names end with a null pointer, and quoting_style_vals runs parallel to them: the
  // same index gives the value for the name.
  for (int i = 0; quoting_style_args[i]; i++) {
    std::string shown;
    for (const char *sample : samples) {
      // Held in a string of its own, so the next call, which uses slot 0 again, cannot change it.
      std::string q = quotearg_n_style(0, quoting_style_vals[i], sample);
      std::string visible;
      // Done after quoting, so only a tab that the style left alone is replaced: an untouched
      // "tab\there" shows as tab<TAB>here, while a style that writes the tab as an escape shows
      // that escape.
      for (char c : q) visible += c == '\t' ? std::string("<TAB>") : std::string(1, c);
      shown += (shown.empty() ? "" : "   ") + visible;
    }
    // .nf keeps the three spaces between the samples. A style that opens with an apostrophe would
    // put a control character at the start of this line, which is why the text must pass through
    // roff().
    printf(".TP\n%s\n.nf\n%s\n.fi\n", bold(quoting_style_args[i]).c_str(), roff(shown).c_str());
  }
}

static void print_remote() {
  sh("REMOTE ARCHIVES");
  // The position of the first ':' decides: host:dir/file is remote, while ./a:b is local because a
  // '/' comes before the colon. That is also the way to name a local file with a colon without
  // --force-local.
  pp("An archive name of the form [USER@]HOST:FILE is on another host: tar runs the remote "
     "shell with HOST (and -l USER) and the command tpx there, and reads and writes through "
     "it. The remote shell is --rsh-command, by default the one found when tar was built (rsh, "
     "else ssh); tpx is --tpx-command, by default where tar installs it. A name whose first "
     "':' comes after a '/' is local, and --force-local makes every name local. "
     "tar --show-defaults shows both defaults.");
  commands("tar -czf backup@nas:/srv/home.tar.gz --rsh-command=/usr/bin/ssh home");
}

static void print_environment() {
  sh("ENVIRONMENT");
  // Each row is a name and its description. The name is printed raw after .B, so it must be free
  // of roff's special characters, as these names of letters and underscores are; the description
  // is escaped.
  const char *env[][2] = {
      {"TAR_OPTIONS", "Options put before those of the command line."},
      {"TAPE",
       "The archive when no -f is given; without it the archive is standard input or "
       "output."},
      {"SIMPLE_BACKUP_SUFFIX", "The suffix of simple backups when --suffix is not given."},
      {"VERSION_CONTROL", "The kind of backups when --backup is given without an argument."},
      {"SHELL", "The shell started from the volume prompt (/bin/sh when unset)."},
      {"TZ", "The time zone of dates in listings and in date arguments."},
  };
  for (auto &e : env) printf(".TP\n.B %s\n%s\n", e[0], roff(e[1]).c_str());
  pp("Commands run by --to-command, --info-script and the exec checkpoint action see "
     "TAR_VERSION, TAR_ARCHIVE, TAR_VOLUME, TAR_BLOCKING_FACTOR, TAR_FORMAT, TAR_SUBCOMMAND "
     "and, where it applies, TAR_FD, TAR_CHECKPOINT and the member's TAR_FILENAME, "
     "TAR_REALNAME, TAR_FILETYPE, TAR_MODE, TAR_SIZE, TAR_UNAME, TAR_GNAME, TAR_UID, TAR_GID, "
     "TAR_MTIME, TAR_ATIME, TAR_CTIME, TAR_LINKNAME, TAR_MAJOR and TAR_MINOR.");
}

static void print_exit_status() {
  sh("EXIT STATUS");
  // Rows are laid out as in print_environment: a raw tag, here the status number, and a plain
  // description that is escaped when printed.
  const char *status[][2] = {
      {"0", "Success; also after --help, --usage, --version and --show-defaults."},
      {"1",
       "Differences: with -d (--diff) a member differs from its file; when creating, a file "
       "changed, shrank or was removed while it was read. Nothing failed."},
      {"2",
       "An error: a file that cannot be read or written, a damaged archive, a failed "
       "compressor, command or remote connection, or a usage error (a bad option value such as "
       "--format=foo or "
       "--strip-components=x, options that do not go together such as -c with -x, no "
       "operation). \"Exiting with failure status due to previous errors\" ends such a run; "
       "\"Error is not recoverable: exiting now\" stops it at once."},
      {"64",
       "The option parser's own errors: an unknown option (--frobnicate), an ambiguous "
       "abbreviation, a missing argument or an argument given to an option that takes none. "
       "Nothing is read or written."},
      {"128",
       "A remote archive name that cannot be handed to the remote shell: an empty host, or a "
       "host or user that begins with '-' (\"Cannot connect to HOST: resolve failed\"). "
       "Nothing is run. A host that the remote shell cannot reach is an error (status 2) "
       "after the remote shell's own message."},
  };
  for (auto &s : status) printf(".TP\n.B %s\n%s\n", s[0], roff(s[1]).c_str());
}

static void print_examples() {
  sh("EXAMPLES");
  ss("Create, list, extract");
  // Several commands are parted by \n within the one string, and the last has none because
  // commands() adds it.
  example("Create archive.tar from the files foo and bar, list it, extract it:",
          "tar -cf archive.tar foo bar\ntar -tvf archive.tar\ntar -xf archive.tar");
  example("Extract one member, or one tree into another directory:",
          "tar -xf archive.tar docs/readme.txt\ntar -xf archive.tar -C /restore docs");
  example("Print a member on standard output, compare the archive with the disk:",
          "tar -xOf archive.tar docs/readme.txt\ntar -df archive.tar");
  example("Add files to the end of an archive, or only those newer than their copy in it:",
          "tar -rf archive.tar new.txt\ntar -uf archive.tar docs");
  ss("Compressed archives");
  example("Create a gzip, xz or zstd archive, or choose by the suffix; extract any of them:",
          "tar -czf src.tar.gz src\ntar -cJf src.tar.xz src\ntar --zstd -cf src.tar.zst src\n"
          "tar -caf src.tar.bz2 src\ntar -xf src.tar.zst");
  example(
      "Read a compressed archive from a pipe: gzip, bzip2, xz and zstd, where tar --version "
      "names them as read in process, are recognised there too; the others need their option:",
      "curl -s https://example.org/src.tar.gz | tar -xf -\n"
      "curl -s https://example.org/src.tar.lz | tar --lzip -xf -");
  ss("Choosing what goes in");
  example("Leave out object files, version-control directories and cache directories:",
          "tar -cf home.tar --exclude='*.o' --exclude-vcs --exclude-caches home");
  example("Archive the names listed in a file, or only what changed since a date:",
          "tar -cf part.tar -T names.txt\ntar -cf recent.tar -N '2027-01-01' home");
  ss("Backups");
  // The full archive is extracted first, and && keeps the incremental one from being applied to a
  // tree whose restore failed.
  example("A full and an incremental backup, and their restore:",
          "tar -cf full.tar -g home.snar home\ntar -cf incr1.tar -g home.snar home\n"
          "tar -xf full.tar -g /dev/null && tar -xf incr1.tar -g /dev/null");
  example("Split an archive into 1 GiB volumes:", "tar -cM -L 1048576 -f vol1.tar -f vol2.tar big");
  example("Write the archive on another host through ssh and tpx:",
          "tar -czf user@host:/backup/home.tar.gz --rsh-command=/usr/bin/ssh home");
  // The text holds a backslash followed by a newline, the shell's line continuation. roff() prints
  // the backslash as \e; left bare at the end of a line it would make groff join the two lines.
  example("The same archive bytes for the same contents (reproducible):",
          "tar --sort=name --format=posix --mtime=@1700000000 --clamp-mtime \\\n"
          "    --owner=0 --group=0 --numeric-owner -cf out.tar dir");
  ss("Archives from elsewhere");
  example(
      "Look first, then extract into a fresh directory without the archive's owners and "
      "permissions and without replacing anything:",
      "tar -tvf download.tar | less\n"
      "mkdir unpack && tar -xf download.tar -C unpack --no-same-owner \\\n"
      "    --no-same-permissions --keep-old-files");
  example("Show the progress of a long run on the terminal:", "tar --progress -xf big.tar");
}

// Prints the whole page to standard output in reading order. Nothing is buffered or rearranged by
// the sections, so the order of the calls is the order of the page.
int main() {
  printf(".\\\" Generated from the tables of tar; edit the tables, not this file.\n");
  // .TH must come before the first section: it starts the page and sets its header and footer. The
  // empty third argument is the date.
  printf(".TH TAR 1 \"\" \"KVT tar 1.23\" \"User Commands\"\n");
  // Tools such as whatis and apropos read this line, and they need the form "name \- description"
  // on it.
  printf(".SH NAME\ntar \\- save files together in an archive, list and restore them\n");

  printf(".SH SYNOPSIS\n");
  printf(".B tar\n\\fIOPERATION\\fR [\\fIOPTION\\fR...] [\\fIFILE\\fR...]\n.br\n");
  printf(".B tar\n\\fIletters\\fR [\\fIARG\\fR...] [\\fIFILE\\fR...]\n");

  print_description();

  printf(".SH OPTIONS\n");
  print_options();
  printf(".SS \"Backups\"\n");
  // The text behind the vertical tab in the help documentation supplies this subsection.
  print_verbatim(doc_part(true));
  printf(".SS \"Defaults\"\nThis tar defaults to:\n");
  std::string defaults;
  // The settings come as one string parted by spaces; each space becomes a newline, so "--one=x
  // --two=y" is shown as two lines. A setting with a space in its value would be split as well.
  for (char c : format_default_settings()) defaults += c == ' ' ? '\n' : c;
  // The newline added here is the one print_verbatim() needs before its closing request.
  print_verbatim(defaults + "\n");

  print_dates();
  print_transform();
  print_incremental();
  print_multivolume();
  print_formats();
  print_pax();
  print_compression();
  print_warnings();
  print_checkpoints();
  print_quoting();
  print_remote();
  print_environment();
  print_exit_status();
  print_examples();

  // .BR sets its arguments in bold and roman by turns, so the name is bold and the section number
  // with its comma is not; the space between them does not appear on the page.
  printf(
      ".SH \"SEE ALSO\"\n.BR tpx (8),\n.BR gzip (1),\n.BR bzip2 (1),\n.BR xz (1),\n"
      ".BR zstd (1),\n.BR ssh (1)\n");
  // ferror tells of a write that failed earlier, and fclose writes out what is still buffered,
  // where a full disk may first show. Either gives exit status 1, so that a build can notice a
  // page cut short.
  return ferror(stdout) || fclose(stdout) != 0 ? 1 : 0;
}
