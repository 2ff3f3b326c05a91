// Stand-ins for what the front end calls before the owning modules land.
#include <pwd.h>
#include <grp.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "backupfile.h"
#include "buffer.h"
#include "create.h"
#include "common.h"
#include "list.h"
#include "misc.h"
#include "names.h"
#include "paxerror.h"
#include "xheader.h"

#define W [[gnu::weak]]

// ---- names and exclusion
W bool warn_regex_usage;
W void name_init() {}
W void name_term() {}
W void name_add_name(const char *, int) {}
W void name_add_dir(const char *) {}
W struct name *addname(const char *, int, bool, struct name *) { return nullptr; }
W bool uname_to_uid(const char *uname, uid_t *uidp) {
  struct passwd *pw = getpwnam(uname);
  if (!pw) return false;
  *uidp = pw->pw_uid;
  return true;
}
W bool gname_to_gid(const char *gname, gid_t *gidp) {
  struct group *gr = getgrnam(gname);
  if (!gr) return false;
  *gidp = gr->gr_gid;
  return true;
}
struct exclude;
W struct exclude *excluded;
W struct exclude *new_exclude() { return nullptr; }
W void add_exclude(struct exclude *, char const *, int) {}
W int add_exclude_file(void (*)(struct exclude *, char const *, int), struct exclude *,
                       char const *file_name, int, char) {
  FILE *f = strcmp(file_name, "-") == 0 ? stdin : fopen(file_name, "r");
  if (!f) return -1;
  if (f != stdin) fclose(f);
  return 0;
}
W void exclude_vcs_files() {}
W void exclude_backup_files() {}
W void update_argv(const char *, struct argp_state *) {}
W void set_transform_expr(const char *) {}

// ---- create, extract, compare, update, delete
W void add_exclusion_tag(const char *, enum exclusion_tag_type, bool (*)(const char *)) {}
W bool cachedir_file_p(const char *) { return false; }
W void create_archive() {}
W void check_links() {}
W void diff_init() {}
W void diff_archive() {}
W void update_archive() {}
W void delete_archive_members() {}
W enum backup_type xget_version(const char *, const char *) { return numbered_existing_backups; }
W int deref_stat(bool deref, const char *name, struct stat *buf) {
  return deref ? stat(name, buf) : lstat(name, buf);
}

// ---- reading
W void read_and(void (*)()) {}
W void list_archive() {}
W void test_archive_label() {}
W char const *tartime(struct timespec t, bool full_time) {
  static char buf[64];
  time_t s = t.tv_sec;
  struct tm tm;
  if (!localtime_r(&s, &tm)) {
    snprintf(buf, sizeof buf, "%jd", (intmax_t) s);
    return buf;
  }
  strftime(buf, sizeof buf, full_time ? "%Y-%m-%d %H:%M:%S" : "%Y-%m-%d %H:%M", &tm);
  return buf;
}
W void xheader_set_option(char *) {}

// ---- record buffer, checkpoints, volumes, compression
W int archive = -1;
W void set_start_time() {}
W void compute_duration() {}
W void print_total_stats() {}
W void init_volume_number() {}
W void closeout_volume_number() {}

// ---- dates
W bool get_date(struct timespec *result, char const *p, struct timespec const *) {
  // Only "@SECONDS" until the date parser lands.
  if (p[0] != '@') return false;
  char *end;
  long long v = strtoll(p + 1, &end, 10);
  if (*end || end == p + 1) return false;
  *result = {(time_t) v, 0};
  return true;
}
