// Following rename entries: the tree of names against a plain simulation
// that rewrites every moved name on every entry, on chosen and on random
// sequences (swaps, cycles, moves into moved directories and onto names
// already borne, the temporary name, odd slashes).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "renames.h"

namespace {

const std::string temp = "\1temporary directory\1";

bool under(const std::string &name, const std::string &prefix) {
  return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
         name[prefix.size()] == '/';
}

// The simulation: every directory moved so far, its previous name and its
// current one, all rewritten on each entry.
struct reference {
  std::vector<name_move> moved;

  bool add(const std::string &from, const std::string &to) {
    if (from.empty() || to.empty() || from == to) return true;
    name_move *e = nullptr;
    for (name_move &m : moved)
      if (m.to == from) e = &m;
    if (!e) {
      const name_move *best = nullptr;
      for (const name_move &m : moved)
        if (under(from, m.to) && (!best || m.to.size() > best->to.size())) best = &m;
      std::string orig = from;
      if (best)
        orig = best->from + from.substr(best->to.size());
      else
        for (const name_move &m : moved)
          if (m.from == from || under(from, m.from)) return false;
      if (orig == temp) return true;
      moved.push_back({orig, from});
      e = &moved.back();
    }
    for (name_move &m : moved)
      if (under(m.to, from)) m.to = to + m.to.substr(from.size());
    e->to = to;
    return true;
  }

  std::vector<name_move> net_moves() const {
    std::vector<name_move> moves;
    for (const name_move &m : moved)
      if (m.to.find(temp) == std::string::npos) moves.push_back(m);
    std::vector<name_move> own;
    for (const name_move &m : moves) {
      const name_move *up = nullptr;
      for (const name_move &a : moves)
        if (under(m.from, a.from) && (!up || a.from.size() > up->from.size())) up = &a;
      std::string carried = up ? up->to + m.from.substr(up->from.size()) : m.from;
      bool replaced = false;
      for (const name_move &n : moves)
        if (&n != &m && &n != up && under(m.to, n.to) && (!up || under(n.to, up->to)))
          replaced = true;
      if (carried != m.to || replaced) own.push_back(m);
    }
    return own;
  }
};

std::string show(const std::vector<name_move> &v) {
  std::string s;
  for (const name_move &m : v) s += "[" + m.from + " -> " + m.to + "] ";
  for (char &c : s)
    if (c == '\1') c = '@';
  return s;
}

// Replays ENTRIES through both; true when they agree on every step.
void agree(const std::vector<std::pair<std::string, std::string>> &entries) {
  rename_replay replay(temp);
  reference ref;
  std::string trace;
  for (auto &[from, to] : entries) {
    trace += from + " > " + to + "; ";
    bool want = ref.add(from, to);
    ASSERT_EQ(replay.add(from, to), want) << trace;
    ASSERT_EQ(show(replay.followed()), show(ref.moved)) << trace;
  }
  ASSERT_EQ(show(net_moves(replay.followed(), temp)), show(ref.net_moves())) << trace;
}

TEST(Renames, ChosenSequences) {
  const std::string T = temp;
  std::vector<std::vector<std::pair<std::string, std::string>>> cases = {
      {{"a", "b"}},                                        // one move
      {{"a", T}, {"b", "a"}, {T, "b"}},                    // a swap
      {{"a", T}, {"c", "a"}, {"b", "c"}, {T, "b"}},        // a cycle of three
      {{"a", "b/a"}, {"b", "c"}},                          // into a directory that moves
      {{"b", "c"}, {"a", "c/a"}},                          // into a moved directory
      {{"a/x", "y"}, {"a", "b"}, {"b", "a/x"}},            // out, then its parent in its place
      {{"a", "a/b"}, {"a/b/c", "d"}},                      // into its own new name
      {{"a/b", "a"}, {"a/c", "x"}},                        // onto its parent
      {{"a", "b"}, {"c", "b"}, {"b", "d"}, {"b/x", "e"}},  // two bear one name
      {{"a", "b"}, {"a", "c"}},                            // a name given up
      {{"a", "b"}, {"a/x", "c"}},                          // below a name given up
      {{"a", T}, {T, "a"}},                                // there and back
      {{"a", "b"}, {"c", T}},                              // left under the temporary name
      {{"a", ""}, {"", "b"}, {"a", "a"}},                  // stripped away, or no move
      {{"/a", "//b"}, {"a//c", "a/c"}, {"/", "x"}},        // odd slashes
  };
  for (auto &c : cases) agree(c);
}

TEST(Renames, RandomSequences) {
  std::mt19937 rng(20270104);
  const char *parts[] = {"a", "b", "c", "", "\1temporary directory\1"};
  auto name = [&]() {
    int depth = 1 + rng() % 3;
    std::string s;
    for (int i = 0; i < depth; i++) {
      // The empty component (odd slashes) and the temporary name are rare.
      unsigned r = rng() % 20;
      const char *p = r < 17 ? parts[r % 3] : r < 19 ? parts[3] : parts[4];
      s += (i ? "/" : "") + std::string(p);
    }
    return s;
  };
  for (int round = 0; round < 20000; round++) {
    std::vector<std::pair<std::string, std::string>> entries;
    int n = 1 + rng() % 12;
    for (int i = 0; i < n; i++) entries.emplace_back(name(), name());
    agree(entries);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
