// Writes the bash or zsh completion of tar from the option table, so that
// the shell offers exactly the options and keywords the program takes.
//
//   mkcompletion bash|zsh NAME   (NAME: the command it completes)
#include <argp.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "suffix.h"
#include "tar.h"
#include "warning.h"

namespace {

// Archives larger than this are not listed to complete member names.
constexpr long small_archive = 8 * 1024 * 1024;

// What completion an option's argument gets: classify sets it, the two writers read it. The order
// matters, since write_bash uses the value as an index into its kinds array; a new value needs a
// string at the same place there, and a case in zsh_action unless it is to offer no matches.
enum arg_kind { ARG_NONE, ARG_TEXT, ARG_ARCHIVE, ARG_DIR, ARG_FILE, ARG_WORDS };

// One option with its aliases folded in. The first element of longs is the main name, which
// classify looks up and the bash script keys its word lists on. An empty arg goes with kind
// ARG_NONE, because classify leaves such an entry alone.
struct option_entry {
  std::vector<std::string> longs;
  std::vector<char> shorts;
  std::string arg;  // empty: takes none
  bool optional = false;
  std::string help;
  arg_kind kind = ARG_NONE;
  std::vector<std::string> words;  // ARG_WORDS
};

// An entry with nothing but doc text is a group heading, so doc has to be tested too: without it a
// walk would stop at the first heading.
bool is_end(const struct argp_option *o) {
  return !o->name && !o->key && !o->doc;
}

// The words of --format: the names under the format heading of --help.
std::vector<std::string> format_names() {
  std::vector<std::string> out;
  // Takes the name of every documentation entry in the table, not just of those near a certain
  // heading, so another named OPTION_DOC entry would be offered as a format as well.
  for (const struct argp_option *o = tar_option_table(); !is_end(o); o++)
    if ((o->flags & OPTION_DOC) && o->name) out.push_back(o->name);
  return out;
}

std::vector<std::string> warning_words() {
  // A keyword K gives two words, K and no-K; "none" has no such counterpart and is put in by hand.
  std::vector<std::string> out{"none"};
  for (auto const &w : warning_keywords()) {
    out.push_back(w.keyword);
    out.push_back(std::string("no-") + w.keyword);
  }
  return out;
}

// What the argument of the entry named NAME (its first long name) is.
void classify(option_entry &e) {
  // Leaves kind at ARG_NONE, which write_bash skips when it prints its kind table.
  if (e.arg.empty()) return;
  // The conditional yields a temporary string whichever side is taken; binding it to a const
  // reference keeps it alive to the end of the function.
  const std::string &name = e.longs.empty() ? std::string() : e.longs[0];
  // Plain text is the fallback. The tests below run from the most to the least specific: the
  // option's own keyword list, then names with a list made here, then the placeholder shown for
  // the argument. An option with keywords therefore offers them even if its placeholder is FILE.
  e.kind = ARG_TEXT;
  if (const char *const *w = tar_option_keywords(name.c_str())) {
    e.kind = ARG_WORDS;
    // The keyword array ends with a null pointer.
    for (; *w; w++) e.words.push_back(*w);
  } else if (name == "format") {
    e.kind = ARG_WORDS;
    e.words = format_names();
  } else if (name == "warning") {
    e.kind = ARG_WORDS;
    e.words = warning_words();
  } else if (name == "occurrence") {
    e.kind = ARG_WORDS;
    for (int i = 1; i <= 9; i++) e.words.push_back(std::to_string(i));
  } else if (name == "backup") {
    e.kind = ARG_WORDS;
    e.words = {"none", "off", "t", "numbered", "nil", "existing", "never", "simple"};
  } else if (e.arg == "ARCHIVE")
    e.kind = ARG_ARCHIVE;
  else if (e.arg == "DIR")
    e.kind = ARG_DIR;
  else if (e.arg == "FILE" || e.arg == "DATE-OR-FILE" || name == "info-script")
    e.kind = ARG_FILE;
}

// Turns the argp table into one entry per visible option, in table order. Argp puts aliases right
// after the option they belong to, so each pass of the loop handles one such run.
std::vector<option_entry> read_table() {
  std::vector<option_entry> out;
  const struct argp_option *o = tar_option_table();
  while (!is_end(o)) {
    // Moves next past the aliases of o. With two aliases after an option at index 5, next stops at
    // 8: the loop below collects names from 5, 6 and 7, and the outer loop goes on at 8.
    const struct argp_option *next = o + 1;
    while (!is_end(next) && (next->flags & OPTION_ALIAS)) next++;
    bool heading = !o->name && !o->key;
    // The flags of the main entry decide for the whole run, so the aliases of a hidden option are
    // dropped with it.
    if (!heading && !(o->flags & (OPTION_DOC | OPTION_HIDDEN))) {
      option_entry e;
      for (const struct argp_option *a = o; a < next; a++) {
        if (a->name) e.longs.push_back(a->name);
        // An argp key is also the short option letter when it is a printable character; other keys
        // only identify a long option. The range test comes first because isprint is defined only
        // for unsigned char values and EOF.
        if (a->key > 0 && a->key < 128 && isprint(a->key)) e.shorts.push_back((char)a->key);
      }
      // Argument, flags and help are read from the main entry alone, as argp aliases inherit them.
      // A null arg becomes the empty string that stands for no argument.
      e.arg = o->arg ? o->arg : "";
      e.optional = o->flags & OPTION_ARG_OPTIONAL;
      e.help = tar_option_help(o);
      // Needs longs and arg, so it must come after both are filled.
      classify(e);
      out.push_back(std::move(e));
    }
    o = next;
  }
  return out;
}

// The archive suffixes: .tar and every compression suffix, after .tar
// too where the suffix is not one of the tar-in-one kind (.tgz).
std::vector<std::string> archive_suffixes() {
  std::vector<std::string> out{"tar"};
  for (auto const &s : compression_suffix_table()) {
    std::string suffix = s.suffix;
    // "tgz" stays as it is, while "gz" becomes "tar.gz". The results carry no leading dot; the
    // patterns in both scripts supply it.
    bool one_word = suffix.size() > 1 && suffix[0] == 't' && suffix != "tar";
    out.push_back(one_word ? suffix : "tar." + suffix);
  }
  return out;
}

// Puts sep between words only, with none at either end; an empty list gives an empty string.
std::string join(const std::vector<std::string> &words, const char *sep) {
  std::string out;
  for (auto const &w : words) out += (out.empty() ? "" : sep) + w;
  return out;
}

// A shell function name from the command name (kvt-tar: _kvt_tar_kvt_tar).
std::string ident(const std::string &name) {
  std::string out;
  // The cast is needed because isalnum is undefined for negative values, which a plain char can
  // hold for bytes above 127.
  for (char c : name) out += isalnum((unsigned char)c) ? c : '_';
  return out;
}

// ---------------------------------------------------------------- bash

void write_bash(const std::string &command, const std::vector<option_entry> &table) {
  // Prefix of every function and variable in the script. They share the user's shell with other
  // completions, so the command name is part of it.
  std::string f = "_kvt_" + ident(command);
  std::vector<std::string> longs, shorts;
  std::string arg_letters;
  for (auto const &e : table) {
    // The trailing "=" marks a required argument, and the script depends on it: it looks for "
    // --name= " in this list to learn that the next word is the argument, and leaves out the space
    // after completing such a name. An optional argument gets no "=", since it cannot be a word of
    // its own.
    for (auto const &l : e.longs)
      longs.push_back("--" + l + (!e.arg.empty() && !e.optional ? "=" : ""));
    for (char c : e.shorts) {
      shorts.push_back(std::string("-") + c);
      // These letters become a bracket expression in the script that finds where a bundle of
      // letters ends. With f among them and x and v not, -xvf splits into "xv" before the match
      // and f as the letter; nothing follows f, so the archive is the next word.
      if (!e.arg.empty()) arg_letters += c;
    }
  }
  std::vector<std::string> globs = archive_suffixes();

  printf("# bash completion for %s, generated from its option table.\n\n", command.c_str());
  // The lists go between single quotes without escaping, so option names must not contain one.
  printf("%s_longs='%s'\n", f.c_str(), join(longs, " ").c_str());
  printf("%s_shorts='%s'\n", f.c_str(), join(shorts, " ").c_str());
  printf("# Short options that take an argument (the next word, or the rest of theirs).\n");
  printf("%s_arg_letters='%s'\n\n", f.c_str(), arg_letters.c_str());

  // What the argument of an option is, by long name or letter.
  printf("# kind NAME-OR-LETTER: archive, dir, file, words, text or none; the\n");
  printf("# long name of a letter; the words of a keyword option.\n");
  printf("%s_kind() {\n  case $1 in\n", f.c_str());
  // Indexed by arg_kind and so in the same order: ARG_DIR is 3 and picks "dir".
  const char *kinds[] = {"none", "text", "archive", "dir", "file", "words"};
  for (auto const &e : table) {
    if (e.kind == ARG_NONE) continue;
    // Long names and letters share one case pattern. An entry of kind ARG_ARCHIVE with the name
    // file and the letter f prints "file | f) echo archive ;;".
    std::vector<std::string> names = e.longs;
    for (char c : e.shorts) names.push_back(std::string(1, c));
    printf("    %s) echo %s ;;\n", join(names, " | ").c_str(), kinds[e.kind]);
  }
  printf("    *) echo none ;;\n  esac\n}\n");
  // Maps a letter to the first long name of its option, the key used by the word lists below;
  // anything else comes back unchanged.
  printf("%s_long_of() {\n  case $1 in\n", f.c_str());
  for (auto const &e : table)
    for (char c : e.shorts)
      if (!e.longs.empty()) printf("    %c) echo %s ;;\n", c, e.longs[0].c_str());
  printf("    *) echo \"$1\" ;;\n  esac\n}\n");
  printf("%s_words() {\n  case $1 in\n", f.c_str());
  for (auto const &e : table)
    if (e.kind == ARG_WORDS && !e.longs.empty())
      printf("    %s) echo '%s' ;;\n", e.longs[0].c_str(), join(e.words, " ").c_str());
  printf("  esac\n}\n\n");

  // The arguments are numbered because most are used repeatedly: 1 the prefix, 2 the suffix
  // alternatives, 3 the argument letters, 4 the size limit, 5 the command. Numbered and plain
  // conversions must not be mixed in one format, so an addition needs a number too. A percent sign
  // meant for the shell is doubled: four of them print the two of a longest-suffix removal.
  printf(R"SH(# The argument CUR of the option NAME: keywords, archives, directories or
# files, each after PREFIX (the "--name=" of a word bash did not split).
%1$s_arg() {
  local name=$1 cur=$2 prefix=$3 kind w
  case $name in --*) name=${name#--} ;; -?) name=${name#-} ;; esac
  name=$(%1$s_long_of "$name")
  kind=$(%1$s_kind "$name")
  case $kind in
    words)
      for w in $(%1$s_words "$name"); do
        [[ $w == "$cur"* ]] && COMPREPLY+=("$prefix$w")
      done ;;
    archive) %1$s_archives "$cur" "$prefix" ;;
    dir) %1$s_files -d "$cur" "$prefix" ;;
    file) %1$s_files -f "$cur" "$prefix" ;;
  esac
}

# Files (-f) or directories (-d) that start with CUR. Names of files, here
# and below, go in quoted as file names are (a space stays in the word).
%1$s_files() {
  local w
  compopt -o filenames 2>/dev/null
  while IFS= read -r w; do
    [[ -d $w && $w != */ ]] && w+=/
    COMPREPLY+=("$3$w")
  done < <(compgen "$1" -- "$2")
  ((${#COMPREPLY[@]} == 1)) && [[ ${COMPREPLY[0]} == */ ]] && compopt -o nospace 2>/dev/null
  return 0
}

# Names with an archive's suffix, and directories to look into.
%1$s_archives() {
  local w reset
  compopt -o filenames 2>/dev/null
  reset=$(shopt -p extglob)
  shopt -s extglob
  while IFS= read -r w; do
    if [[ -d $w ]]; then
      COMPREPLY+=("$2$w/")
    elif [[ $w == *.@(%2$s) ]]; then
      COMPREPLY+=("$2$w")
    fi
  done < <(compgen -f -- "$1")
  eval "$reset"
  ((${#COMPREPLY[@]} == 1)) && [[ ${COMPREPLY[0]} == */ ]] && compopt -o nospace 2>/dev/null
  return 0
}

# When the words so far list or extract an archive that is a small
# enough regular file, its member names that start with CUR; else files.
# The file is local, whatever colon its name holds.
%1$s_operands() {
  local cur=$1 i j w mode= archive= rest letters n
  for ((i = 1; i < COMP_CWORD; i++)); do
    w=${COMP_WORDS[i]}
    case $w in
      --list | --extract | --get) mode=1 ;;
      --file=*) archive=${w#--file=} ;;
      --file)
        if [[ ${COMP_WORDS[i + 1]} == = ]]; then archive=${COMP_WORDS[i + 2]}; else archive=${COMP_WORDS[i + 1]}; fi ;;
      --*) ;;
      -*)
        # Letters up to the first that takes an argument, which is the
        # rest of the word or the next word.
        letters=${w#-}
        rest=${letters%%%%[%3$s]*}
        [[ $rest == *[xt]* ]] && mode=1
        if [[ ${letters:${#rest}:1} == f ]]; then
          archive=${letters:${#rest}+1}
          [[ -z $archive ]] && archive=${COMP_WORDS[i + 1]}
        fi ;;
      *)
        if ((i == 1)); then
          # The traditional first word: its letters take the next words in order.
          [[ $w == *[xt]* ]] && mode=1
          n=1
          for ((j = 0; j < ${#w}; j++)); do
            case ${w:j:1} in
              f) archive=${COMP_WORDS[1 + n]}; ((n++)) ;;
              [%3$s]) ((n++)) ;;
            esac
          done
        fi ;;
    esac
  done
  if [[ -n $mode && -f $archive && $(stat -c %%s -- "$archive" 2>/dev/null) -le %4$ld ]]; then
    compopt -o filenames 2>/dev/null
    while IFS= read -r w; do
      [[ $w == "$cur"* ]] && COMPREPLY+=("$w")
    done < <("${COMP_WORDS[0]}" --force-local -tf "$archive" 2>/dev/null)
    return 0
  fi
  %1$s_files -f "$cur" ""
}

%1$s() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev= letters i n w
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  # A value after "=": bash splits "--format=p" into --format, = and p.
  if [[ $cur == = && $prev == --* ]]; then
    %1$s_arg "$prev" "" ""
    return 0
  elif [[ $prev == = && $COMP_CWORD -ge 2 && ${COMP_WORDS[COMP_CWORD - 2]} == --* ]]; then
    %1$s_arg "${COMP_WORDS[COMP_CWORD - 2]}" "$cur" ""
    return 0
  elif [[ $cur == --*=* ]]; then
    %1$s_arg "${cur%%%%=*}" "${cur#*=}" "${cur%%%%=*}="
    return 0
  fi
  # The argument of the option in the word before.
  if [[ $prev == --* && " $%1$s_longs " == *" $prev= "* ]]; then
    %1$s_arg "$prev" "$cur" ""
    return 0
  elif [[ $prev == -[!-]* ]]; then
    letters=${prev#-}
    w=${letters%%%%[%3$s]*}
    if ((${#w} == ${#letters} - 1)); then
      %1$s_arg "${letters: -1}" "$cur" ""
      return 0
    fi
  elif ((COMP_CWORD >= 2)) && [[ ${COMP_WORDS[1]} != -* ]]; then
    # Traditional letters take the words after them in order.
    w=${COMP_WORDS[1]} n=1
    for ((i = 0; i < ${#w}; i++)); do
      if [[ ${w:i:1} == [%3$s] ]]; then
        ((n++))
        if ((n == COMP_CWORD)); then
          %1$s_arg "${w:i:1}" "$cur" ""
          return 0
        fi
      fi
    done
  fi
  case $cur in
    --*)
      COMPREPLY=($(compgen -W "$%1$s_longs" -- "$cur"))
      [[ ${#COMPREPLY[@]} == 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null ;;
    -*) COMPREPLY=($(compgen -W "$%1$s_shorts $%1$s_longs" -- "$cur")) ;;
    *) %1$s_operands "$cur" ;;
  esac
  return 0
}
complete -F %1$s %5$s
)SH",
         f.c_str(), join(globs, "|").c_str(), arg_letters.c_str(), small_archive, command.c_str());
}

// ---------------------------------------------------------------- zsh

// TEXT for a zsh _arguments description: brackets and backslashes escaped.
std::string zsh_desc(const std::string &text) {
  std::string out;
  for (char c : text) {
    // Colons are escaped as well, because they separate the fields of an _arguments spec; the
    // argument placeholder passes through here too and lands in such a field.
    if (c == '[' || c == ']' || c == '\\' || c == ':') out += '\\';
    out += c;
  }
  return out;
}

// TEXT in single quotes for the shell.
std::string sq(const std::string &text) {
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The last field of an _arguments spec, which says how to complete the argument. The archive case
// names a function that write_zsh defines, so f must be the same prefix there.
std::string zsh_action(const option_entry &e, const std::string &f) {
  switch (e.kind) {
    case ARG_ARCHIVE:
      return f + "_archives";
    case ARG_DIR:
      return "_files -/";
    case ARG_FILE:
      return "_files";
    case ARG_WORDS:
      return "(" + join(e.words, " ") + ")";
    default:
      // An action of one space makes zsh show the message and offer no matches, which suits free
      // text.
      return " ";
  }
}

// Prints the helper functions, then an array of option specs, then the _arguments call that uses
// both. Unlike the bash script, it leaves the parsing of options to zsh.
void write_zsh(const std::string &command, const std::vector<option_entry> &table) {
  std::string f = "_kvt_" + ident(command);
  // The #compdef tag must be the first line of the output: that is where compinit looks for the
  // command to complete.
  printf("#compdef %s\n# zsh completion for %s, generated from its option table.\n\n",
         command.c_str(), command.c_str());
  std::vector<std::string> globs = archive_suffixes();
  std::string glob;
  for (auto const &g : globs) glob += (glob.empty() ? "" : "|") + g;
  // Each helper is defined only if no function of that name exists, so a user's own version is
  // kept. The text ends inside the open specs array, which the loop below fills and the last
  // printf closes.
  printf(R"SH(# Names with an archive's suffix, and directories.
(( $+functions[%1$s_archives] )) || %1$s_archives() {
  _files -g '*.(%2$s)(-.)'
}

# Member names of the archive being listed or extracted, when it is small.
(( $+functions[%1$s_operands] )) || %1$s_operands() {
  local i w mode archive
  for (( i = 2; i < CURRENT; i++ )); do
    w=$words[i]
    case $w in
      --list|--extract|--get) mode=1 ;;
      --file=*) archive=${w#--file=} ;;
      --file) archive=$words[i+1] ;;
      --*) ;;
      -*) [[ $w == -[^-]#[xt]* ]] && mode=1
          [[ $w == -*f ]] && archive=$words[i+1]
          [[ $w == -f?* ]] && archive=${w#-f} ;;
    esac
  done
  if [[ -n $mode && -f $archive ]] && (( $(stat -c %%s -- $archive 2>/dev/null || echo 0) <= %3$ld )); then
    local -a members
    members=(${(f)"$($words[1] --force-local -tf $archive 2>/dev/null)"})
    compadd -a members
  else
    _files
  fi
}

local -a specs
specs=(
)SH",
         f.c_str(), glob.c_str(), small_archive);
  for (auto const &e : table) {
    std::string desc = "[" + zsh_desc(e.help) + "]";
    std::string message = zsh_desc(e.arg);
    std::string action = zsh_action(e, f);
    // In a spec "+" lets the argument follow in the same word or the next, "-" only in the same
    // word, and a double colon makes it optional. For the command tar, a letter f of kind
    // ARG_ARCHIVE gives -f+[help]:ARCHIVE:_kvt_tar_archives.
    for (char c : e.shorts) {
      std::string spec = std::string("-") + c;
      if (e.arg.empty())
        spec += desc;
      else if (e.optional)
        spec += "-" + desc + "::" + message + ":" + action;
      else
        spec += "+" + desc + ":" + message + ":" + action;
      // Quoted because brackets, spaces and parentheses in a spec would otherwise be interpreted
      // by zsh.
      printf("  %s\n", sq(spec).c_str());
    }
    // Long names use "=" for an argument after an equal sign or in the next word, and "=-" for one
    // after an equal sign only.
    for (auto const &l : e.longs) {
      std::string spec = "--" + l;
      if (e.arg.empty())
        spec += desc;
      else if (e.optional)
        spec += "=-" + desc + "::" + message + ":" + action;
      else
        spec += "=" + desc + ":" + message + ":" + action;
      printf("  %s\n", sq(spec).c_str());
    }
  }
  // -s allows single letters to be bundled, -S ends options at "--", and the lone colon separates
  // these flags from the specs. Words that are not options go to the operands helper.
  printf(")\n_arguments -s -S : $specs '*:file:%s_operands'\n", f.c_str());
}

}  // namespace

int main(int argc, char **argv) {
  // The count is tested first, so argv[1] is not read when it is absent.
  if (argc != 3 || (strcmp(argv[1], "bash") != 0 && strcmp(argv[1], "zsh") != 0)) {
    fprintf(stderr, "usage: mkcompletion bash|zsh COMMAND\n");
    return 2;
  }
  std::vector<option_entry> table = read_table();
  if (strcmp(argv[1], "bash") == 0)
    write_bash(argv[2], table);
  else
    write_zsh(argv[2], table);
  // ferror catches a print that failed earlier, fclose one that fails when the last buffered
  // output is written. Either gives status 1, so a caller can tell that the script is incomplete.
  return ferror(stdout) || fclose(stdout) != 0 ? 1 : 0;
}
