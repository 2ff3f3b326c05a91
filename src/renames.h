// The rename entries of a dumpdir, followed in order over a tree of names:
// what they amount to is a set of moves from names of the previous level
// to names of this one. Time grows with the length of the entries (times
// a logarithm), not with the product of their number and the number of
// directories moved; memory with the length of the entries.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct name_move {
  std::string from, to;
};

class rename_replay {
 public:
  // TEMP stands for the temporary name that an empty side of an entry gives.
  explicit rename_replay(std::string temp);
  ~rename_replay();

  // The entry that renames FROM to TO, both spelled as the tree stands after
  // the entries before it. False when FROM's name was given up by an earlier
  // entry (the directory there is not one of the previous level): the entry
  // is then ignored.
  bool add(const std::string &from, const std::string &to);

  // Every directory the entries moved: its name at the previous level and
  // its current one, in the order first moved.
  std::vector<name_move> followed() const;

 private:
  struct state;
  std::unique_ptr<state> s_;
};

// The net moves of FOLLOWED (as rename_replay gives them) for the
// directories not left under the temporary name TEMP, less those a moving
// parent carries, in the same order. A directory that ends under its old
// name may still move: out of a parent that leaves.
std::vector<name_move> net_moves(std::vector<name_move> followed, const std::string &temp);
