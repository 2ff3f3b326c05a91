/*
 * Drives get_date with tables of texts, each paired with the expected seconds and nanoseconds or
 * expected to be refused. A fixed reference time makes the relative texts repeatable, and the
 * fixture sets the TZ variable so that results do not depend on the machine. Tests that need
 * another zone call use_zone first, because both the parser and the C library read that
 * process-wide setting.
 */
#include "getdate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

// Takes the month as 1 to 12 and the full year. timegm ignores TZ, so expected values stay the
// same whichever zone a test has set.
time_t utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  struct tm tm = {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return timegm(&tm);
}

// Each test fixes the process time zone and restores the caller's.
class GetDate : public ::testing::Test {
 protected:
  // Leaves saved empty when TZ is unset, which TearDown needs to tell apart from TZ set to an
  // empty string.
  void SetUp() override {
    if (char const *tz = getenv("TZ")) saved = tz;
    use_zone("UTC0");
  }
  void TearDown() override {
    if (saved)
      setenv("TZ", saved->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  // Changing the environment alone does not renew the zone data the C library has already loaded;
  // tzset does that.
  static void use_zone(char const *tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  std::optional<std::string> saved;
};

// Wednesday 2010-03-10 15:16:17.25 UTC.
struct timespec const ref = {1268234177, 250000000};

struct date_case {
  char const *text;
  time_t sec;
  long nsec;
};

constexpr long Q = 250000000;  // the reference time's fraction

// got starts at -7, so a call that returns true without storing a result fails the comparison.
// After a refusal the loop moves on, since the values would mean nothing.
void check_table(date_case const *cases, size_t n, struct timespec const &now) {
  for (size_t i = 0; i < n; i++) {
    struct timespec got = {-7, -7};
    bool ok = get_date(&got, cases[i].text, &now);
    EXPECT_TRUE(ok) << '"' << cases[i].text << '"';
    if (!ok) continue;
    EXPECT_EQ(got.tv_sec, cases[i].sec) << '"' << cases[i].text << '"';
    EXPECT_EQ(got.tv_nsec, cases[i].nsec) << '"' << cases[i].text << '"';
  }
}

// Prints the seconds that came out when a text is accepted by mistake, which helps to see how it
// was read.
void check_rejected(char const *const *texts, size_t n, struct timespec const &now) {
  for (size_t i = 0; i < n; i++) {
    struct timespec got = {-7, -7};
    EXPECT_FALSE(get_date(&got, texts[i], &now)) << '"' << texts[i] << "\" gave " << got.tv_sec;
  }
}

// A date without a time means midnight, and a time without a date means the reference day.
// Two-digit years from 69 to 99 fall in the 1900s and 00 to 68 in the 2000s, while "0999" has four
// digits and stays the year 999. Once date and time are both given, a further bare number is the
// year, as in "Mar 10 12:00 11". Wrong weekday names next to a date do no harm: 10 March 2011 was
// a Thursday.
TEST_F(GetDate, AbsoluteDatesAndTimes) {
  date_case const cases[] = {
      {"", utc(2010, 3, 10), 0},
      {"   ", utc(2010, 3, 10), 0},
      {"0", utc(2010, 3, 10), 0},
      {"2010-03-10 12:34", utc(2010, 3, 10, 12, 34), 0},
      {"  2010-03-10   12:34:56 ", utc(2010, 3, 10, 12, 34, 56), 0},
      {"2010-03-10 12:34:56.5", utc(2010, 3, 10, 12, 34, 56), 500000000},
      {"2010-03-10T12:34:56", utc(2010, 3, 10, 12, 34, 56), 0},
      {"2010-03-10", utc(2010, 3, 10), 0},
      {"2012-02-29", utc(2012, 2, 29), 0},
      {"20100310", utc(2010, 3, 10), 0},
      {"690101", utc(1969, 1, 1), 0},
      {"69-01-01", utc(1969, 1, 1), 0},
      {"68-01-01", utc(2068, 1, 1), 0},
      {"99-12-31", utc(1999, 12, 31), 0},
      {"00-01-01", utc(2000, 1, 1), 0},
      {"0999-01-01", utc(999, 1, 1), 0},
      {"3/10", utc(2010, 3, 10), 0},
      {"3/10/2011", utc(2011, 3, 10), 0},
      {"3/10/69", utc(1969, 3, 10), 0},
      {"2011/3/10", utc(2011, 3, 10), 0},
      {"Mar 10", utc(2010, 3, 10), 0},
      {"mar 1 2011", utc(2011, 3, 1), 0},
      {"MARCH 1, 2011", utc(2011, 3, 1), 0},
      {"March 1, 11", utc(2011, 3, 1), 0},
      {"Sept 1", utc(2010, 9, 1), 0},
      {"sep. 1", utc(2010, 9, 1), 0},
      {"1 Mar", utc(2010, 3, 1), 0},
      {"1 Mar 2011", utc(2011, 3, 1), 0},
      {"1 Mar 12:00", utc(2010, 3, 1, 12), 0},
      {"1-Mar-2011", utc(2011, 3, 1), 0},
      {"Mar-1-2011", utc(2011, 3, 1), 0},
      {"10 Mar 2010 12:34", utc(2010, 3, 10, 12, 34), 0},
      {"Wed Mar 10 12:34:56 UTC 2011", utc(2011, 3, 10, 12, 34, 56), 0},
      {"Wednesday, March 10, 2011 1:02 pm", utc(2011, 3, 10, 13, 2), 0},
      {"Mar 10 12:00 11", utc(2011, 3, 10, 12), 0},
      // Bare numbers of up to four digits are times of day.
      {"1234", utc(2010, 3, 10, 12, 34), 0},
      {"930", utc(2010, 3, 10, 9, 30), 0},
      {"9", utc(2010, 3, 10, 9), 0},
      {"23", utc(2010, 3, 10, 23), 0},
      {"12:34", utc(2010, 3, 10, 12, 34), 0},
      // Meridians.
      {"12 AM", utc(2010, 3, 10, 0), 0},
      {"12 pm", utc(2010, 3, 10, 12), 0},
      {"1 PM", utc(2010, 3, 10, 13), 0},
      {"11:59 p.m.", utc(2010, 3, 10, 23, 59), 0},
      {"9 A.M.", utc(2010, 3, 10, 9), 0},
      {"12:30:15 am", utc(2010, 3, 10, 0, 30, 15), 0},
  };
  check_table(cases, std::size(cases), ref);
}

// Fractions round towards minus infinity and nanoseconds stay non-negative. "@-1.5" is therefore
// -2 s plus 500000000 ns. Digits past the ninth cannot be stored: "@1.0000000009" drops to 1 s,
// and "@-1.0000000001" goes down to -2 s plus 999999999 ns.
TEST_F(GetDate, SecondsSinceEpoch) {
  // A zone away from UTC shows that the count of seconds is not shifted by local time.
  use_zone("EST5EDT,M3.2.0,M11.1.0");
  date_case const cases[] = {
      {"@1234567890", 1234567890, 0},
      {"@ 1234567890", 1234567890, 0},
      {"@0", 0, 0},
      {"@1234567890.5", 1234567890, 500000000},
      {"@-1", -1, 0},
      {"@-1.5", -2, 500000000},
      {"@1.0000000009", 1, 0},
      {"@-1.0000000001", -2, 999999999},
      {"@9223372036854775807", INT64_MAX, 0},
      {"TZ=\"UTC0\" @5", 5, 0},
  };
  check_table(cases, std::size(cases), ref);
}

// With relative items alone, the clock time and fraction of the reference are kept, hence Q. As
// soon as a date or time is given, the fraction becomes 0 and a missing time becomes midnight.
TEST_F(GetDate, RelativeItems) {
  // Month steps change the month number first and then normalize: 31 January plus 1 month is 31
  // February, which in 2010 becomes 3 March. Fractions carry into the seconds, so 17.25 s minus
  // 0.5 s is 16.75 s. "ago" does not touch what follows it: "1 day ago 1 hour" goes back a day and
  // forward an hour.
  date_case const cases[] = {
      {"now", ref.tv_sec, Q},
      {"today", ref.tv_sec, Q},
      {"yesterday", utc(2010, 3, 9, 15, 16, 17), Q},
      {"tomorrow", utc(2010, 3, 11, 15, 16, 17), Q},
      {"2 days ago", utc(2010, 3, 8, 15, 16, 17), Q},
      {"2 DAYS AGO", utc(2010, 3, 8, 15, 16, 17), Q},
      {"-1 day", utc(2010, 3, 9, 15, 16, 17), Q},
      {"+1 day", utc(2010, 3, 11, 15, 16, 17), Q},
      {"1 year ago", utc(2009, 3, 10, 15, 16, 17), Q},
      {"last year", utc(2009, 3, 10, 15, 16, 17), Q},
      {"2 months", utc(2010, 5, 10, 15, 16, 17), Q},
      {"next month", utc(2010, 4, 10, 15, 16, 17), Q},
      {"fortnight", utc(2010, 3, 24, 15, 16, 17), Q},
      {"3 weeks ago", utc(2010, 2, 17, 15, 16, 17), Q},
      {"week", utc(2010, 3, 17, 15, 16, 17), Q},
      {"1 hour ago", utc(2010, 3, 10, 14, 16, 17), Q},
      {"90 minutes", utc(2010, 3, 10, 16, 46, 17), Q},
      {"5 mins", utc(2010, 3, 10, 15, 21, 17), Q},
      {"10 secs ago", utc(2010, 3, 10, 15, 16, 7), Q},
      {"1.5 seconds", utc(2010, 3, 10, 15, 16, 18), 750000000},
      {"-0.5 sec", utc(2010, 3, 10, 15, 16, 16), 750000000},
      {"third sec", utc(2010, 3, 10, 15, 16, 20), Q},
      {"this week", ref.tv_sec, Q},
      // "AGO" reverses every relative item before it.
      {"2 days 3 hours ago", utc(2010, 3, 8, 12, 16, 17), Q},
      {"1 day ago 1 hour", utc(2010, 3, 9, 16, 16, 17), Q},
      {"1 year 2 months 3 days 4 hours 5 minutes 6 seconds", utc(2011, 5, 13, 19, 21, 23), Q},
      // With a date or time, relative items move it.
      {"2010-03-10 12:00 +1 day", utc(2010, 3, 11, 12), 0},
      {"2010-01-31 1 month", utc(2010, 3, 3), 0},
      {"12:00 yesterday", utc(2010, 3, 9, 12), 0},
      {"2010-03-10 25 hours ago", utc(2010, 3, 8, 23), 0},
      // A number after a relative item is not a year.
      {"Mar 10 1 day 2011", utc(2010, 3, 11, 20, 11), 0},
  };
  check_table(cases, std::size(cases), ref);
}

// A plain weekday is the reference day itself or the next such day, at midnight unless a time is
// given. "next" gives the first one after the reference day, so it skips a week only for
// Wednesday; for Monday it equals the plain name. "third friday" counts the 12th, 19th and 26th.
// Relative days are added after the weekday is found.
TEST_F(GetDate, DaysOfTheWeek) {
  // The reference day is a Wednesday.
  date_case const cases[] = {
      {"wednesday", utc(2010, 3, 10), 0},
      {"wed.", utc(2010, 3, 10), 0},
      {"this wednesday", utc(2010, 3, 10), 0},
      {"next wednesday", utc(2010, 3, 17), 0},
      {"last wednesday", utc(2010, 3, 3), 0},
      {"thursday", utc(2010, 3, 11), 0},
      {"thurs", utc(2010, 3, 11), 0},
      {"Tues", utc(2010, 3, 16), 0},
      {"monday", utc(2010, 3, 15), 0},
      {"next monday", utc(2010, 3, 15), 0},
      {"last monday", utc(2010, 3, 8), 0},
      {"third friday", utc(2010, 3, 26), 0},
      {"sun 10:00", utc(2010, 3, 14, 10), 0},
      {"friday, 10:00", utc(2010, 3, 12, 10), 0},
      {"monday 1 day", utc(2010, 3, 16), 0},
      // With a date, the day of the week is not applied.
      {"Mon 2010-03-10", utc(2010, 3, 10), 0},
  };
  check_table(cases, std::size(cases), ref);
}

// The result is the clock time minus the zone's offset: 12:34 PST, eight hours behind, is 20:34
// UTC. Here the letter A counts as one hour behind UTC and N as one hour ahead, while M and Y
// reach twelve hours either way. "DST" after a zone name moves it an hour ahead, so "EST DST"
// equals "EDT". Offsets can cross midnight, as NZDT does, landing on the day before.
TEST_F(GetDate, TimeZones) {
  // "-530" reads as 5 hours 30 minutes, and one or two digits are whole hours. A number after a
  // zone name is added to that zone: EST is -5, so "EST +0100" is -4 and 12:34 becomes 16:34.
  date_case const cases[] = {
      {"10 Mar 2010 12:34 PST", utc(2010, 3, 10, 20, 34), 0},
      {"12:34 Z", utc(2010, 3, 10, 12, 34), 0},
      {"12:34Z", utc(2010, 3, 10, 12, 34), 0},
      {"12:34 A", utc(2010, 3, 10, 13, 34), 0},
      {"12:34 M", utc(2010, 3, 11, 0, 34), 0},
      {"12:34 N", utc(2010, 3, 10, 11, 34), 0},
      {"12:34 Y", utc(2010, 3, 10, 0, 34), 0},
      {"12:34 gmt", utc(2010, 3, 10, 12, 34), 0},
      {"12:34 UT", utc(2010, 3, 10, 12, 34), 0},
      {"12:34 U.T.C.", utc(2010, 3, 10, 12, 34), 0},
      {"12:34 E.S.T.", utc(2010, 3, 10, 17, 34), 0},
      {"12:34 EST", utc(2010, 3, 10, 17, 34), 0},
      {"12:34 EDT", utc(2010, 3, 10, 16, 34), 0},
      {"12:34 EST DST", utc(2010, 3, 10, 16, 34), 0},
      {"12:34 CEST", utc(2010, 3, 10, 10, 34), 0},
      {"12:34 BST", utc(2010, 3, 10, 11, 34), 0},
      {"12:34 NST", utc(2010, 3, 10, 16, 4), 0},
      {"12:34 IST", utc(2010, 3, 10, 7, 4), 0},
      {"12:34 NZDT", utc(2010, 3, 9, 23, 34), 0},
      // Numeric offsets.
      {"2010-03-10 12:34 +0100", utc(2010, 3, 10, 11, 34), 0},
      {"2010-03-10 12:34+01", utc(2010, 3, 10, 11, 34), 0},
      {"12:34 -05:30", utc(2010, 3, 10, 18, 4), 0},
      {"12:34 -530", utc(2010, 3, 10, 18, 4), 0},
      {"12:34:56 +24", utc(2010, 3, 9, 12, 34, 56), 0},
      {"12:34 UTC+1", utc(2010, 3, 10, 11, 34), 0},
      {"12:34 UTC +0100", utc(2010, 3, 10, 11, 34), 0},
      {"12:34 EST +0100", utc(2010, 3, 10, 16, 34), 0},
      {"+0200 2010-03-10 12:00", utc(2010, 3, 10, 10), 0},
      // The zone also applies to calendar arithmetic and to "now".
      {"12:00 PST yesterday", utc(2010, 3, 9, 20), 0},
      {"2010-03-10 UTC", utc(2010, 3, 10), 0},
      {"2010-03-10T12:34:56Z", utc(2010, 3, 10, 12, 34, 56), 0},
  };
  check_table(cases, std::size(cases), ref);
}

// Fields are checked, not normalized: 24:00, 12:60 and 29 February 2010 are refused instead of
// rolling over. The hour with a meridian must be 1 to 12. A zone offset may reach 24 hours but not
// exceed it, which is why "+24" passes in the zone table and "+2401" fails here. Fractions are
// allowed for seconds but not for days. "@9223372036854775808" is one more than a signed 64-bit
// count can hold.
TEST_F(GetDate, Rejections) {
  char const *const texts[] = {
      "bogus",
      "12:34 foo",
      "12:34 J",
      "13 PM",
      "0 AM",
      "13:00 am",
      "24:00",
      "25",
      "12:60",
      "12:34:60",
      "2010-02-29",
      "2010-13-01",
      "2010-00-10",
      "2010-04-31",
      "Mar 32",
      "3/0",
      // Two of a kind.
      "2010-03-10 2010-03-11",
      "12:34 13:00",
      "12:34 1234",
      "monday tuesday",
      "12:34 EST PST",
      "12:34 +01 +02",
      "UTC UTC",
      // Numeric zones beyond a day, or malformed.
      "12:34 +2401",
      "12:34 +25",
      "12:34 +12345",
      "12:34 +1:30:00",
      "12:34 +0160",
      // Words out of place.
      "pm",
      "dst",
      "12:34 DST",
      "ago",
      "ago 2 days",
      "next",
      "march",
      "1.5 days",
      "1.5",
      // The seconds form stands alone.
      "@",
      "@1 day",
      "now @5",
      "@1 @2",
      "@x",
      // Unknown characters and overflow.
      "12:34 #",
      "2010-03-10;",
      "99999999999999999999",
      "@99999999999999999999",
      "@9223372036854775808",
      "9999999999999 years",
      "100000000000 days",
      "99999999999999-01-01",
      // A TZ prefix with a bad escape is not a prefix.
      "TZ=\"a\\qb\" 12:00",
      "TZ=\"UTC0 12:00",
  };
  check_rejected(texts, std::size(texts), ref);
}

TEST_F(GetDate, LocalZoneAndDaylightTime) {
  // The rule starts daylight time on the second Sunday in March, 14 March 2010, and ends it on the
  // first Sunday in November. EST is UTC-5 and EDT is UTC-4.
  use_zone("EST5EDT,M3.2.0,M11.1.0");
  // Monday 2010-03-15 12:00 EDT, the day after clocks went forward.
  struct timespec const monday = {utc(2010, 3, 15, 16), 0};
  // "2 days ago" keeps 12:00 on the clock, and Saturday is still EST, so it is 17:00 UTC. "48
  // hours ago" subtracts elapsed time and gives 16:00 UTC, an hour earlier. 02:30 on the 14th does
  // not exist, because clocks jump from 02:00 to 03:00; it resolves to 07:30 UTC, which is 03:30
  // EDT.
  date_case const cases[] = {
      {"2010-03-10 12:34", utc(2010, 3, 10, 17, 34), 0},
      {"2010-07-01 12:00", utc(2010, 7, 1, 16), 0},
      {"", utc(2010, 3, 15, 4), 0},
      // The local zone's own names take its rules, whatever the season says.
      {"2010-03-10 12:34 EST", utc(2010, 3, 10, 17, 34), 0},
      {"2010-03-10 12:34 edt", utc(2010, 3, 10, 16, 34), 0},
      {"2010-07-01 12:00 EST", utc(2010, 7, 1, 17), 0},
      // Calendar days keep the wall clock; hours are absolute.
      {"2 days ago", utc(2010, 3, 13, 17), 0},
      {"48 hours ago", utc(2010, 3, 13, 16), 0},
      {"yesterday 02:30", utc(2010, 3, 14, 7, 30), 0},
      {"last sunday", utc(2010, 3, 14, 5), 0},
      {"12:00 UTC", utc(2010, 3, 15, 12), 0},
  };
  check_table(cases, std::size(cases), monday);
  // A local zone name counts as a zone like one from the table, so a second name is refused
  // whether it is local or not.
  char const *const texts[] = {"12:00 EST EDT", "12:00 EST PST"};
  check_rejected(texts, std::size(texts), monday);
}

// In a TZ string a minus sign means east of Greenwich, so "IST-2" is two hours ahead and noon is
// 10:00 UTC. The table's offset would give 06:30 UTC instead.
TEST_F(GetDate, LocalNamesComeBeforeTheTable) {
  // Here "IST" is the local zone at +2, not the table's +5:30.
  use_zone("IST-2");
  date_case const cases[] = {{"2010-03-10 12:00 IST", utc(2010, 3, 10, 10), 0}};
  check_table(cases, std::size(cases), ref);
}

// The prefix replaces TZ only while the text is evaluated, so the caller's zone must be back after
// success and after failure. In the second case Central European summer time is two hours ahead in
// July, making noon 10:00 UTC. A prefix with nothing after it behaves like an empty text: midnight
// of the reference day in that zone.
TEST_F(GetDate, TzPrefixAppliesToOneCallOnly) {
  use_zone("EST5EDT,M3.2.0,M11.1.0");
  date_case const cases[] = {
      {"TZ=\"UTC0\" 2010-03-10 12:00", utc(2010, 3, 10, 12), 0},
      {"  TZ=\"CET-1CEST,M3.5.0,M10.5.0/3\" 2010-07-10 12:00", utc(2010, 7, 10, 10), 0},
      {"TZ=\"UTC0\"", utc(2010, 3, 10), 0},
      {"TZ=\"UTC0\" 2 days ago", utc(2010, 3, 8, 15, 16, 17), Q},
  };
  check_table(cases, std::size(cases), ref);
  EXPECT_STREQ(getenv("TZ"), "EST5EDT,M3.2.0,M11.1.0");

  // A rejected text puts the zone back too.
  struct timespec got;
  EXPECT_FALSE(get_date(&got, "TZ=\"UTC0\" bogus", &ref));
  EXPECT_STREQ(getenv("TZ"), "EST5EDT,M3.2.0,M11.1.0");
  // And the library's idea of local time follows the restored zone.
  EXPECT_TRUE(get_date(&got, "2010-03-10 12:00", &ref));
  // Noon in March before the change is EST, hence 17:00 UTC. A C library still on UTC0 would give
  // 12:00.
  EXPECT_EQ(got.tv_sec, utc(2010, 3, 10, 17));

  // With TZ unset beforehand, get_date must remove the variable again; leaving an empty string
  // would make getenv return non-null.
  unsetenv("TZ");
  tzset();
  EXPECT_TRUE(get_date(&got, "TZ=\"UTC0\" 12:00", &ref));
  EXPECT_EQ(getenv("TZ"), nullptr);
}

TEST_F(GetDate, NamedZoneFromDatabase) {
  // Names such as "Europe/Berlin" are resolved from installed zone files, so without them the
  // expected offsets cannot be produced.
  if (access("/usr/share/zoneinfo/Europe/Berlin", R_OK) != 0)
    GTEST_SKIP() << "no time zone database";
  // Berlin is one hour ahead in March and two in July. Naming CEST explicitly applies the two
  // hours even in March, so noon becomes 10:00 UTC.
  date_case const cases[] = {
      {"TZ=\"Europe/Berlin\" 2010-03-10 12:00", utc(2010, 3, 10, 11), 0},
      {"TZ=\"Europe/Berlin\" 2010-07-10 12:00", utc(2010, 7, 10, 10), 0},
      {"TZ=\"Europe/Berlin\" 2010-03-10 12:00 CEST", utc(2010, 3, 10, 10), 0},
  };
  check_table(cases, std::size(cases), ref);
  EXPECT_STREQ(getenv("TZ"), "UTC0");
}

// Inside the quoted prefix a backslash must come before a double quote or another backslash that
// belongs to the name. Links to a real zone file give names with those characters, so a wrongly
// unescaped name would not lead to the expected offset.
TEST_F(GetDate, TzPrefixEscapes) {
  // Zone files whose names hold a double quote and a backslash.
  std::string zone = "/usr/share/zoneinfo/Etc/GMT-3";
  if (access(zone.c_str(), R_OK) != 0) GTEST_SKIP() << "no time zone database";
  char dir[] = "/tmp/getdate_test.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string quote_name = std::string(dir) + "/a\"b";
  std::string backslash_name = std::string(dir) + "/a\\b";
  ASSERT_EQ(symlink(zone.c_str(), quote_name.c_str()), 0);
  ASSERT_EQ(symlink(zone.c_str(), backslash_name.c_str()), 0);
  // The backslashes are doubled again for C++. The text get_date sees holds a\"b, which names the
  // file a"b; likewise a\\b names a\b.
  std::string t1 = "TZ=\"" + std::string(dir) + "/a\\\"b\" 2010-03-10 12:00";
  std::string t2 = "TZ=\"" + std::string(dir) + "/a\\\\b\" 2010-03-10 12:00";
  date_case const cases[] = {
      {t1.c_str(), utc(2010, 3, 10, 9), 0},
      {t2.c_str(), utc(2010, 3, 10, 9), 0},
  };
  check_table(cases, std::size(cases), ref);
  // rmdir needs an empty directory, so both links go first.
  unlink(quote_name.c_str());
  unlink(backslash_name.c_str());
  rmdir(dir);
}

// The clock is read before the call, so the result cannot lie before it unless the system clock is
// set back. The five seconds leave room for a slow machine.
TEST_F(GetDate, NullReferenceMeansNow) {
  struct timespec before, got;
  clock_gettime(CLOCK_REALTIME, &before);
  ASSERT_TRUE(get_date(&got, "now", nullptr));
  EXPECT_GE(got.tv_sec, before.tv_sec);
  EXPECT_LE(got.tv_sec, before.tv_sec + 5);
}

}  // namespace
