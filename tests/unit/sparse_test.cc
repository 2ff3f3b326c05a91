// The pax 1.0 map text and the checks every map passes before use.
#include "sparse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

tar_stat with_map(off_t real, std::vector<sp_array> map) {
  tar_stat st;
  st.stat.st_size = real;
  st.sparse_map = map;
  st.sparse_map_avail = st.sparse_map_size = map.size();
  return st;
}

// Feed TEXT in pieces of at most STEP bytes; the final status and the
// bytes consumed in all.
std::pair<sparse_text_status, size_t> feed(sparse_text_reader *r, const std::string &text,
                                           size_t step) {
  size_t total = 0;
  sparse_text_status s = sparse_text_more;
  while (total < text.size()) {
    size_t n = std::min(step, text.size() - total), used;
    s = sparse_text_feed(r, text.data() + total, n, &used);
    total += used;
    if (s != sparse_text_more) break;
  }
  return {s, total};
}

TEST(SparseText, MapTextRoundTripsInAnyPieces) {
  tar_stat st = with_map(1048576, {{512, 512}, {70000, 1000}, {1048576, 0}});
  std::string text = sparse_map_text(&st);
  EXPECT_EQ(text, "3\n512\n512\n70000\n1000\n1048576\n0\n");
  for (size_t step = 1; step <= text.size(); step++) {
    sparse_text_reader r;
    // Padding after the map is left alone.
    auto [status, used] = feed(&r, text + std::string(10, '\0'), step);
    ASSERT_EQ(status, sparse_text_done) << step;
    EXPECT_EQ(used, text.size()) << step;
    ASSERT_EQ(r.map.size(), 3u);
    EXPECT_EQ(r.map[1].offset, 70000);
    EXPECT_EQ(r.map[1].numbytes, 1000);
  }
}

TEST(SparseText, Lines) {
  using namespace std::string_literals;
  struct {
    std::string text;
    sparse_text_status want;
  } cases[] = {
      {"0\n"s, sparse_text_done},
      {"1\n0\n0\n"s, sparse_text_done},
      {"1\n0\n"s, sparse_text_more},
      {"1\n9223372036854775807\n0\n"s, sparse_text_done},  // largest offset
      {"1\n9223372036854775808\n0\n"s, sparse_text_malformed},
      {"1\n0\n9999999999999999999\n"s, sparse_text_malformed},  // a size past off_t
      {"1\n00000000000000000001\n0\n"s, sparse_text_overflow},  // 20 digits
      {"18446744073709551615\n"s, sparse_text_overflow},        // 20 digits as well
      {"1\n\n0\n"s, sparse_text_malformed},
      {"1\n+5\n0\n"s, sparse_text_malformed},
      {"1\n5 \n0\n"s, sparse_text_malformed},
      {"1\n5\0\n0\n"s, sparse_text_malformed},
      {"\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"s, sparse_text_overflow},
      // A count that promises more than ever arrives only wants more.
      {"1000000000000000000\n0\n0\n"s, sparse_text_more},
  };
  for (auto &c : cases) {
    sparse_text_reader r;
    EXPECT_EQ(feed(&r, c.text, c.text.size()).first, c.want) << c.text;
  }
}

TEST(SparseMap, Check) {
  const off_t big = INT64_MAX;
  struct {
    off_t real;
    std::vector<sp_array> map;
    off_t bytes;  // stored data after the map
    bool ok;
  } cases[] = {
      {4096, {{512, 512}, {4096, 0}}, 512, true},
      {4096, {}, 0, true},
      {4096, {{0, 4096}}, 4096, true},
      {4096, {{0, 4096}}, 4095, false},           // more data than the member holds
      {4096, {{0, 100}, {512, 100}}, 200, true},  // regions stored back to back
      {4096, {{0, 100}, {512, 100}}, 199, false},
      {2000, {{0, 100}, {1000, 100}, {2000, 0}}, 512, true},  // stored size padded
      {4096, {{0, 4097}}, 4608, false},                       // past the real size
      {4096, {{4097, 0}}, 0, false},
      {4096, {{1024, 512}, {0, 512}}, 1024, false},           // out of order
      {4096, {{0, 1024}, {512, 512}}, 1536, false},           // overlapping
      {4096, {{0, 512}, {512, 512}}, 1024, true},             // touching
      {4096, {{0, 0}, {0, 0}, {100, 0}, {100, 7}}, 7, true},  // empty entries anywhere
      {4096, {{-1, 1}}, 1, false},
      {4096, {{0, -1}}, 1, false},
      {-1, {}, 0, false},
      {big, {{big - 1, 1}, {big, 0}}, 1, true},
      {big, {{big, 1}}, 1, false},  // offset + size would overflow
      {10, {{5, big}}, big, false},
  };
  for (auto &c : cases) {
    tar_stat st = with_map(c.real, c.map);
    EXPECT_EQ(sparse_map_check(&st, c.bytes), c.ok)
        << c.real << " " << c.map.size() << " " << c.bytes;
  }
  // Entries past the count in use are not looked at.
  tar_stat st = with_map(4096, {{0, 512}, {0, 9999}});
  st.sparse_map_avail = 1;
  EXPECT_TRUE(sparse_map_check(&st, 512));
}

TEST(SparseMap, EmptyEntriesButTheLastAreDropped) {
  struct {
    std::vector<sp_array> map, want;
  } cases[] = {
      {{}, {}},
      {{{0, 0}}, {{0, 0}}},
      {{{0, 0}, {10, 0}, {20, 0}, {4096, 0}}, {{4096, 0}}},
      {{{0, 0}, {10, 5}, {20, 0}, {30, 0}, {40, 5}, {4096, 0}}, {{10, 5}, {40, 5}, {4096, 0}}},
      {{{10, 5}, {20, 0}, {40, 5}}, {{10, 5}, {40, 5}}},
  };
  for (auto &c : cases) {
    tar_stat st = with_map(4096, c.map);
    sparse_map_merge_holes(&st);
    ASSERT_EQ(st.sparse_map_avail, c.want.size());
    EXPECT_EQ(st.sparse_map.size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); i++) {
      EXPECT_EQ(st.sparse_map[i].offset, c.want[i].offset);
      EXPECT_EQ(st.sparse_map[i].numbytes, c.want[i].numbytes);
    }
  }
}

}  // namespace
