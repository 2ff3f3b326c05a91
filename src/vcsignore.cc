// Exclusion by version-control ignore files met while creating.
#include "vcsignore.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <regex.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "paxerror.h"
#include "sysio.h"

namespace {

struct compiled_regex {
  regex_t re;
  ~compiled_regex() { regfree(&re); }
};

struct ignore_rule {
  std::string base;     // the directory of the ignore file, as the walk spells it
  std::string pattern;  // a glob, unless re is set
  std::shared_ptr<compiled_regex> re;
  bool negate = false;      // re-include what earlier rules excluded
  bool dir_only = false;    // directories only
  bool whole_path = false;  // match the path below base, not the last name
  bool any_suffix = false;  // whole_path, tried also after every "/"
  bool here_only = false;   // entries of base itself, not deeper
};

// The rules of the directories being walked, outermost first.
std::vector<ignore_rule> rules;

// Plain reads, not streams: the stream library would be linked into the
// program for this alone, with relocations every run pays for at start.
bool read_lines(const std::string &file, std::vector<std::string> &lines) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT && errno != ENOTDIR) open_warn(file.c_str());
    return false;
  }
  // What can be read is used: a read error ends the file.
  std::string data;
  char buf[8192];
  ssize_t n;
  while ((n = safe_read(fd, buf, sizeof buf)) > 0) data.append(buf, n);
  close(fd);
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return true;
}

void trim_right(std::string &s) {
  size_t n = s.size();
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t')) n--;
  s.resize(n);
}

std::shared_ptr<compiled_regex> compile(const std::string &text) {
  auto r = std::make_shared<compiled_regex>();
  if (regcomp(&r->re, text.c_str(), REG_EXTENDED | REG_NOSUB) != 0) return nullptr;
  return r;
}

// A trailing "/" means directories only; a "/" elsewhere ties the
// pattern to the ignore file's directory (a leading one is dropped).
void glob_rule(ignore_rule &r, std::string p) {
  if (p.size() > 1 && p.back() == '/') {
    r.dir_only = true;
    p.pop_back();
  }
  if (p.find('/') != std::string::npos) {
    r.whole_path = true;
    if (p[0] == '/') p.erase(0, 1);
  }
  r.pattern = p;
}

void read_gitignore(const std::string &dir) {
  std::vector<std::string> lines;
  if (!read_lines(dir + ".gitignore", lines)) return;
  for (std::string &line : lines) {
    // Trailing blanks go unless the last one is escaped.
    size_t keep = line.size();
    while (keep > 0 && line[keep - 1] == ' ' && !(keep > 1 && line[keep - 2] == '\\')) keep--;
    line.resize(keep);
    if (line.empty() || line[0] == '#') continue;
    ignore_rule r;
    r.base = dir;
    if (line[0] == '!') {
      r.negate = true;
      line.erase(0, 1);
    } else if (line[0] == '\\' && (line[1] == '!' || line[1] == '#'))
      line.erase(0, 1);
    if (line.empty() || line == "/") continue;
    glob_rule(r, line);
    rules.push_back(std::move(r));
  }
}

// Mercurial: regular expressions unless "syntax: glob" says otherwise, or
// a "glob:"/"re:" prefix on the line; no negation.
void read_hgignore(const std::string &dir) {
  std::vector<std::string> lines;
  if (!read_lines(dir + ".hgignore", lines)) return;
  bool glob = false;
  for (std::string &line : lines) {
    std::string text;
    for (size_t i = 0; i < line.size(); i++) {
      if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '#') {
        text += '#';
        i++;
      } else if (line[i] == '#')
        break;
      else
        text += line[i];
    }
    trim_right(text);
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    text.erase(0, start);
    if (text.compare(0, 7, "syntax:") == 0) {
      std::string s = text.substr(7);
      s.erase(0, s.find_first_not_of(" \t"));
      if (s == "glob" || s == "relglob")
        glob = true;
      else if (s == "regexp" || s == "re" || s == "relre")
        glob = false;
      continue;
    }
    bool this_glob = glob;
    for (const char *prefix : {"glob:", "relglob:"})
      if (text.compare(0, strlen(prefix), prefix) == 0) {
        this_glob = true;
        text.erase(0, strlen(prefix));
      }
    for (const char *prefix : {"re:", "regexp:", "relre:"})
      if (text.compare(0, strlen(prefix), prefix) == 0) {
        this_glob = false;
        text.erase(0, strlen(prefix));
      }
    if (text.empty()) continue;
    ignore_rule r;
    r.base = dir;
    if (this_glob) {
      glob_rule(r, text);
      // A glob is rooted at any directory below the file's.
      if (r.whole_path) r.any_suffix = true;
    } else {
      r.re = compile(text);
      if (!r.re) continue;
      r.whole_path = true;
    }
    rules.push_back(std::move(r));
  }
}

// Bazaar: globs ("RE:" for a regular expression of the whole path), "!"
// for an exception, "!!" for a pattern no exception overrides.
void read_bzrignore(const std::string &dir) {
  std::vector<std::string> lines;
  if (!read_lines(dir + ".bzrignore", lines)) return;
  for (std::string &line : lines) {
    trim_right(line);
    if (line.empty() || line[0] == '#') continue;
    ignore_rule r;
    r.base = dir;
    if (line.compare(0, 2, "!!") == 0)
      line.erase(0, 2);
    else if (line[0] == '!') {
      r.negate = true;
      line.erase(0, 1);
    }
    if (line.compare(0, 3, "RE:") == 0) {
      r.re = compile("^(" + line.substr(3) + ")$");
      if (!r.re) continue;
      r.whole_path = true;
    } else {
      if (line.compare(0, 2, "./") == 0) line.erase(0, 1);
      if (line.empty() || line == "/") continue;
      glob_rule(r, line);
    }
    rules.push_back(std::move(r));
  }
}

// CVS: blank-separated globs for the names of this directory; "!" drops
// the patterns before it.
void read_cvsignore(const std::string &dir) {
  std::vector<std::string> lines;
  if (!read_lines(dir + ".cvsignore", lines)) return;
  size_t first = rules.size();
  for (std::string &line : lines) {
    static const char blanks[] = " \t\n\v\f\r";
    for (size_t at = line.find_first_not_of(blanks); at != std::string::npos;
         at = line.find_first_not_of(blanks, at)) {
      size_t end = line.find_first_of(blanks, at);
      std::string w = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end;
      if (w == "!") {
        rules.resize(first);
        continue;
      }
      ignore_rule r;
      r.base = dir;
      r.pattern = w;
      r.here_only = true;
      rules.push_back(std::move(r));
    }
  }
}

bool rule_matches(const ignore_rule &r, const char *rel) {
  if (r.here_only && strchr(rel, '/')) return false;
  if (r.re) return regexec(&r.re->re, rel, 0, nullptr, 0) == 0;
  if (!r.whole_path) {
    const char *slash = strrchr(rel, '/');
    return vcs_glob_match(r.pattern.c_str(), slash ? slash + 1 : rel);
  }
  if (vcs_glob_match(r.pattern.c_str(), rel)) return true;
  if (r.any_suffix)
    for (const char *p = strchr(rel, '/'); p; p = strchr(p + 1, '/'))
      if (vcs_glob_match(r.pattern.c_str(), p + 1)) return true;
  return false;
}

}  // namespace

size_t vcs_ignore_enter(const std::string &dir) {
  size_t mark = rules.size();
  read_gitignore(dir);
  read_hgignore(dir);
  read_bzrignore(dir);
  read_cvsignore(dir);
  return mark;
}

void vcs_ignore_leave(size_t mark) {
  if (mark < rules.size()) rules.resize(mark);
}

bool vcs_ignored(const std::string &name, const std::function<bool()> &is_dir) {
  // The last rule that matches decides; later rules are deeper or later
  // in their file.
  int known_dir = -1;
  for (size_t i = rules.size(); i-- > 0;) {
    const ignore_rule &r = rules[i];
    if (name.compare(0, r.base.size(), r.base) != 0) continue;
    if (!rule_matches(r, name.c_str() + r.base.size())) continue;
    if (r.dir_only) {
      if (known_dir < 0) known_dir = is_dir();
      if (!known_dir) continue;
    }
    return !r.negate;
  }
  return false;
}

bool vcs_glob_match(const char *p, const char *s) {
  for (;; p++, s++) {
    switch (*p) {
      case '\0':
        return *s == '\0';
      case '*':
        if (p[1] == '*') {
          // "**/": none or more whole directories; "**" at the end: all.
          if (p[2] == '/') {
            if (vcs_glob_match(p + 3, s)) return true;
            for (const char *t = strchr(s, '/'); t; t = strchr(t + 1, '/'))
              if (vcs_glob_match(p + 3, t + 1)) return true;
            return false;
          }
          if (p[2] == '\0') return true;
          for (const char *t = s;; t++) {
            if (vcs_glob_match(p + 2, t)) return true;
            if (!*t) return false;
          }
        }
        for (const char *t = s;; t++) {
          if (vcs_glob_match(p + 1, t)) return true;
          if (!*t || *t == '/') return false;
        }
      case '?':
        if (!*s || *s == '/') return false;
        break;
      case '[': {
        // The bracket runs to the first "]" after its first character.
        const char *q = p + 1;
        if (*q == '!' || *q == '^') q++;
        if (*q == ']') q++;
        while (*q && *q != ']') q++;
        if (!*q) {
          if (*s != '[') return false;
          break;
        }
        if (!*s || *s == '/') return false;
        std::string bracket(p, q + 1);
        if (bracket[1] == '^') bracket[1] = '!';
        char one[2] = {*s, '\0'};
        if (fnmatch(bracket.c_str(), one, 0) != 0) return false;
        p = q;
        break;
      }
      case '\\':
        if (p[1]) p++;
        [[fallthrough]];
      default:
        if (*p != *s) return false;
        break;
    }
  }
}
