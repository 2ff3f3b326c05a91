#include <gtest/gtest.h>
#include <sys/stat.h>

#include "modechange.h"

namespace {

struct Case {
  const char *changes;
  mode_t old_mode;
  bool dir;
  mode_t umask_value;
  mode_t want;
};

TEST(ModeChangeTest, AppliesChangesLikeChmod) {
  const Case cases[] = {
      {"0644", 0777, false, 022, 0644},
      {"7777", 0, false, 022, 07777},
      {"u+x,go-w", 0666, false, 022, 0744},
      {"a=rwx", 0, false, 022, 0777},
      {"o=", 0777, false, 022, 0770},
      {"=", 0777, false, 0, 0},
      // No who-letters: all classes, but not the bits the umask holds.
      {"+w", 0444, false, 022, 0644},
      {"=rw", 0777, false, 022, 0644},
      // X adds execute only to directories or files executable by someone.
      {"a+X", 0644, false, 022, 0644},
      {"a+X", 0744, false, 022, 0755},
      {"a+X", 0644, true, 022, 0755},
      // Copying another class's bits.
      {"g=u", 0740, false, 022, 0770},
      {"o+g", 0750, false, 022, 0755},
      {"u-o", 0705, false, 022, 0205},
      {"u+s,g+s,+t", 0755, false, 0, 07755},
      // An octal number sets the whole mode; symbolic clauses keep the
      // set-ID bits of directories unless they name them.
      {"0755", 02755, true, 022, 0755},
      {"u=rwx,g=rx,o=rx", 02700, true, 022, 02755},
      {"g-s", 02755, true, 022, 0755},
      {"u+r,u+w,u+x", 0, false, 022, 0700},
      {"ug+rw-x", 0111, false, 022, 0661},
  };
  for (const Case &c : cases) {
    struct mode_change *m = mode_compile(c.changes);
    ASSERT_NE(m, nullptr) << c.changes;
    EXPECT_EQ(mode_adjust(c.old_mode, c.dir, c.umask_value, m, nullptr), c.want)
        << c.changes << " on " << std::oct << c.old_mode;
  }
}

TEST(ModeChangeTest, ReportsTouchedBits) {
  mode_t bits = 0;
  mode_adjust(0, false, 0, mode_compile("u+x"), &bits);
  EXPECT_EQ(bits, (mode_t)S_IXUSR);
  mode_adjust(0, false, 0, mode_compile("go="), &bits);
  EXPECT_EQ(bits, (mode_t)(S_ISGID | S_ISVTX | S_IRWXG | S_IRWXO));
}

TEST(ModeChangeTest, RejectsInvalidChanges) {
  for (const char *bad : {"z+x", "010000", "0648", "08", "u", "u+z", "u+x,", ",u+x", "", "u+x;",
                          "rwx", "+ug", "a+rw x"})
    EXPECT_EQ(mode_compile(bad), nullptr) << bad;
}

}  // namespace
