// Writes the tar(1) manual page from the option table, so that the manual
// lists exactly the options --help lists, in the same groups and order.
#include <argp.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tar.h"

// Text for roff: backslashes and minus signs escaped, no line starting
// with a control character.
static std::string roff(const std::string &text) {
  std::string out;
  bool line_start = true;
  for (char c : text) {
    // A '.' or apostrophe opening a line would be read as a roff request. The zero-width \& goes
    // in front of it, so ".nf" becomes "\&.nf" and prints as text.
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    line_start = c == '\n';
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  return out;
}

static bool is_end(const struct argp_option *o) {
  // The group is not looked at, so an entry holding nothing but a group number would also end the
  // walk.
  return !o->name && !o->key && !o->doc;
}

static bool is_heading(const struct argp_option *o) {
  return !o->name && !o->key && o->doc;
}

static bool has_short(const struct argp_option *o) {
  // Long-only options have keys outside the character range. The range tests come first because
  // isprint is defined only for unsigned char values and EOF.
  return o->key > 0 && o->key < 128 && isprint(o->key) && !(o->flags & OPTION_DOC);
}

// "\fB\-f\fR, \fB\-\-file\fR=\fIARCHIVE\fR" for an entry and its aliases.
static std::string option_names(const struct argp_option *o, const struct argp_option *end) {
  // The argument and whether it is optional come from the main entry and apply to its aliases too;
  // an alias's own arg is not read.
  const char *arg = o->arg;
  bool optional = o->flags & OPTION_ARG_OPTIONAL;
  std::string out;
  auto add = [&](const std::string &s) { out += out.empty() ? s : ", " + s; };
  // Two passes put the short forms before the long ones. A main entry "extract" with key 'x' and
  // an alias "get" without a letter give -x, --extract, --get.
  for (const struct argp_option *a = o; a < end; a++)
    if (has_short(a)) {
      std::string s = "\\fB\\-" + std::string(1, (char)a->key) + "\\fR";
      if (arg) s += optional ? " [\\fI" + roff(arg) + "\\fR]" : " \\fI" + roff(arg) + "\\fR";
      add(s);
    }
  for (const struct argp_option *a = o; a < end; a++)
    if (a->name) {
      // A documentation entry is no real option, so its name is printed as it stands, without
      // dashes or argument.
      if (a->flags & OPTION_DOC) {
        add("\\fB" + roff(a->name) + "\\fR");
        continue;
      }
      std::string s = "\\fB\\-\\-" + roff(a->name) + "\\fR";
      // The '=' belongs inside the brackets when the argument is optional: --backup[=CONTROL]
      // against --file=ARCHIVE.
      if (arg) s += optional ? "[=\\fI" + roff(arg) + "\\fR]" : "=\\fI" + roff(arg) + "\\fR";
      add(s);
    }
  return out;
}

// Walks the table once, one heading or one option with its aliases per step. A heading becomes a
// subsection, a visible option a tagged paragraph of names and help text.
static void print_options() {
  const struct argp_option *o = tar_option_table();
  while (!is_end(o)) {
    if (is_heading(o)) {
      std::string h = o->doc;
      // --help style headings end in a colon, which a section title does not need: "Device
      // blocking:" becomes "Device blocking".
      if (!h.empty() && h.back() == ':') h.pop_back();
      // The title is a quoted macro argument, so a double quote inside a heading would end it
      // early.
      printf(".SS \"%s\"\n", roff(h).c_str());
      o++;
      continue;
    }
    // Aliases directly follow their main entry. The end test keeps this from running past the
    // table, and next is also where the walk resumes.
    const struct argp_option *next = o + 1;
    while (!is_end(next) && (next->flags & OPTION_ALIAS)) next++;
    // Hiding the main entry hides its aliases with it, while a hidden flag on an alias alone has
    // no effect here.
    if (!(o->flags & OPTION_HIDDEN)) {
      // Prints the title once, where the group number first drops below zero: for groups 8, -1, -1
      // only the second entry gets it. The first test keeps o[-1] from reading before the table.
      if (o->group < 0 && (o == tar_option_table() || o[-1].group >= 0)) printf(".SS \"Help\"\n");
      printf(".TP\n%s\n", option_names(o, next).c_str());
      std::string help = tar_option_help(o);
      // --help leaves --lzop without a text; a page says what it does.
      if (help.empty() && o->name && strcmp(o->name, "lzop") == 0)
        help = "filter the archive through lzop";
      // Done before escaping, while the first character is still the letter itself. "filter the
      // archive through lzop" comes out as "Filter the archive through lzop."; an empty help stays
      // empty.
      if (!help.empty()) help[0] = (char)toupper((unsigned char)help[0]);
      if (!help.empty() && help.back() != '.') help += '.';
      printf("%s\n", roff(help).c_str());
    }
    o = next;
  }
}

// The part of the help documentation before ("\v") or after the options.
static std::string doc_part(bool after) {
  std::string d = tar_help_doc();
  size_t v = d.find('\v');
  // Without a separator the whole text counts as the part before the options, so asking for the
  // part after gives an empty string.
  if (v == std::string::npos) return after ? "" : d;
  return after ? d.substr(v + 1) : d.substr(0, v);
}

// Lines of TEXT as an indented, unfilled block.
static void print_verbatim(const std::string &text) {
  // TEXT must end in a newline, or .fi would be glued to its last line and filling would stay off
  // for the rest of the page.
  printf(".PP\n.nf\n%s.fi\n", roff(text).c_str());
}

// Prints the page to standard output in section order. Roff requests and font changes are written
// out by hand, since roff() would escape their backslashes; plain prose goes through roff().
int main() {
  // The line starts with .\" and is a roff comment, seen in the source but not on the rendered
  // page.
  printf(".\\\" Generated from the option table of tar; edit the table, not this file.\n");
  // The third field, the date, is left empty, so the output does not depend on the day it is made.
  printf(".TH TAR 1 \"\" \"KVT tar 1.23\" \"User Commands\"\n");
  printf(".SH NAME\ntar \\- save files together in an archive, list and restore them\n");

  printf(".SH SYNOPSIS\n");
  printf(".B tar\n\\fIOPERATION\\fR [\\fIOPTION\\fR...] [\\fIFILE\\fR...]\n.br\n");
  printf(".B tar\n\\fIletters\\fR [\\fIARG\\fR...] [\\fIFILE\\fR...]\n");

  printf(".SH DESCRIPTION\n");
  // The text is an argument and not the format, so a '%' in it would print as itself. Its closing
  // newline lets the next request start on a fresh line.
  printf("%s",
         roff("KVT tar saves many files together into a single tape or disk archive, and can "
              "restore individual files from the archive. It packs regular files, directories, "
              "symbolic and hard links, devices and FIFOs; it lists, extracts, compares, appends "
              "to, updates, concatenates and deletes from archives in the v7, ustar, pax, oldkvt "
              "and kvt formats. The archive is a file, a device, standard input or output, or a "
              "file or device on another host reached through a remote shell and tpx(8).\n")
             .c_str());
  printf(".PP\n%s",
         roff("Exactly one operation is given, as an option from the first group below. In the "
              "traditional form the first argument is a word of option letters without a dash "
              "(for example cvf), and the letters that take an argument take the next words in "
              "order.\n")
             .c_str());
  printf(".PP\n%s",
         roff("Options act in command-line order: an option that changes how names match, or "
              "-C, affects only the names after it. The words of the TAR_OPTIONS environment "
              "variable come before the command-line words.\n")
             .c_str());
  printf(".PP\n%s",
         roff("Each line of a file given with -T (--files-from) is a name. Unless "
              "--verbatim-files-from is given, a line that begins with '-' is taken as an "
              "option, just as if it had been given on the command line at that place; "
              "--add-file names a file whose name begins with a dash.\n")
             .c_str());

  printf(".SH OPTIONS\n");
  print_options();

  printf(".SS \"Backups\"\n");
  print_verbatim(doc_part(true));
  printf(
      ".SS \"Quoting styles\"\nValid arguments for the \\fB\\-\\-quoting\\-style\\fR option "
      "are:\n");
  std::string styles;
  // The names are asked of tar's own code and not repeated here, so the page follows the styles it
  // reports.
  tar_list_quoting_styles(styles, "");
  print_verbatim(styles);
  printf(".SS \"Defaults\"\nThis tar defaults to:\n");
  std::string defaults;
  // One setting per line: "a b" becomes "a" and "b" on separate lines. A space inside a setting
  // would split it as well. The last line gets its newline in the call below.
  for (char c : format_default_settings()) defaults += c == ' ' ? '\n' : c;
  print_verbatim(defaults + "\n");

  printf(".SH ENVIRONMENT\n");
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
  // The names hold only capitals and underscores and need no escaping; a name with a minus sign
  // would have to go through roff() like the description.
  for (auto &e : env) printf(".TP\n.B %s\n%s\n", e[0], roff(e[1]).c_str());
  printf(".PP\n%s",
         roff("Commands run by --to-command, --info-script and the exec checkpoint action see "
              "TAR_VERSION, TAR_ARCHIVE, TAR_VOLUME, TAR_BLOCKING_FACTOR, TAR_FORMAT, "
              "TAR_SUBCOMMAND and, where it applies, TAR_FD, TAR_CHECKPOINT and the member's "
              "TAR_FILENAME, TAR_REALNAME, TAR_FILETYPE, TAR_MODE, TAR_SIZE, TAR_UNAME, TAR_GNAME, "
              "TAR_UID, TAR_GID, TAR_MTIME, TAR_ATIME, TAR_CTIME, TAR_LINKNAME, TAR_MAJOR and "
              "TAR_MINOR.\n")
             .c_str());

  printf(".SH \"EXIT STATUS\"\n");
  const char *status[][2] = {
      {"0", "Success."},
      {"1", "Some files differ (--diff), or a file changed while it was being archived."},
      {"2",
       "An error occurred; the message \"Exiting with failure status due to previous "
       "errors\" ends the run, or \"Error is not recoverable: exiting now\" stops it at "
       "once."},
      {"64", "The command line could not be parsed."},
  };
  for (auto &s : status) printf(".TP\n.B %s\n%s\n", s[0], roff(s[1]).c_str());

  printf(".SH EXAMPLES\n");
  const char *examples[][2] = {
      {"tar -cf archive.tar foo bar", "Create archive.tar from the files foo and bar."},
      {"tar -tvf archive.tar", "List all files in archive.tar verbosely."},
      {"tar -xf archive.tar", "Extract all files from archive.tar."},
      {"tar -xf archive.tar docs/readme.txt", "Extract one member."},
      {"tar -czf src.tar.gz src", "Create a gzip-compressed archive (-j bzip2, -J xz, --zstd)."},
      {"tar -xf src.tar.gz", "Extract it; the compression is recognised when reading."},
      {"tar -cf home.tar --exclude='*.o' --exclude-vcs home",
       "Leave out object files and version-control directories."},
      {"tar -cf full.tar -g snap home", "A full incremental backup; snap records what was saved."},
      {"tar -cf incr1.tar -g snap home", "The next run saves only what changed since."},
      {"tar -xf full.tar -g /dev/null && tar -xf incr1.tar -g /dev/null",
       "Restore them in order, deleting what was deleted in between."},
      {"tar -cM -L 1048576 -f vol1.tar -f vol2.tar big", "Split the archive into 1 GiB volumes."},
      {"tar -czf user@host:/backup/home.tar.gz --rsh-command=/usr/bin/ssh home",
       "Write the archive on another host through ssh and tpx."},
      {"tar -xf download.tar -C empty-dir --no-same-owner --no-same-permissions --keep-old-files",
       "Extract an archive from elsewhere into a fresh directory, without its owners or "
       "permissions and without replacing anything."},
      {"tar --progress -xf big.tar", "Show the progress of a long run on the terminal."},
  };
  // Escaping turns each '-' into a real minus sign, so a command copied from the page still works.
  // The commands hold no double quotes, which .B could take as quoting of its own arguments.
  for (auto &e : examples) printf(".TP\n.B %s\n%s\n", roff(e[0]).c_str(), roff(e[1]).c_str());

  printf(
      ".SH \"SEE ALSO\"\n.BR tpx (8),\n.BR gzip (1),\n.BR bzip2 (1),\n.BR xz (1),\n"
      ".BR zstd (1),\n.BR ssh (1)\n");
  // ferror reports a write that failed earlier, fclose one that fails when the last buffered
  // output is flushed. Either gives exit status 1, so a cut-off page does not pass for a whole
  // one.
  return ferror(stdout) || fclose(stdout) != 0 ? 1 : 0;
}
