// Following rename entries over a tree of names. A name is split at every
// '/' (empty components kept), so that a name lies below another exactly
// when the other's components begin its own. Renaming a directory moves
// the subtree of its node under the new name: the children go as one map,
// and where something already bears the new name the two trees are merged,
// the smaller into the larger, so that no entry costs more than the names
// it brings (and a logarithm).
#include "renames.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <utility>

namespace {

constexpr size_t none = SIZE_MAX;

// Calls F(component, end) on each component of NAME in turn, END being the
// offset just past it (NAME's size for the last one); stops when F returns
// false.
template <typename F>
void each_component(const std::string &name, F f) {
  for (size_t b = 0;;) {
    size_t e = name.find('/', b);
    if (e == std::string::npos) e = name.size();
    if (!f(std::string_view(name).substr(b, e - b), e) || e == name.size()) return;
    b = e + 1;
  }
}

// The directories bearing one name, by index. Most names have one at most:
// it is held inline.
class id_set {
 public:
  bool empty() const { return more_ ? more_->empty() : one_ == none; }
  size_t size() const { return more_ ? more_->size() : one_ != none; }
  size_t first() const { return more_ ? *more_->begin() : one_; }
  size_t last() const { return more_ ? *more_->rbegin() : one_; }
  void insert(size_t id) {
    if (!more_ && one_ == none) {
      one_ = id;
      return;
    }
    if (!more_) {
      more_ = std::make_unique<std::set<size_t>>();
      more_->insert(std::exchange(one_, none));
    }
    more_->insert(id);
  }
  void erase_last() {
    if (more_)
      more_->erase(std::prev(more_->end()));
    else
      one_ = none;
  }
  // Take all of OTHER, the smaller set going into the larger.
  void take(id_set &other) {
    if (size() < other.size()) {
      std::swap(one_, other.one_);
      std::swap(more_, other.more_);
    }
    if (other.more_)
      for (size_t id : *other.more_) insert(id);
    else if (other.one_ != none)
      insert(other.one_);
    other.one_ = none;
    other.more_.reset();
  }
  template <typename F>
  void each(F f) const {
    if (more_)
      for (size_t id : *more_) f(id);
    else if (one_ != none)
      f(one_);
  }

 private:
  size_t one_ = none;
  std::unique_ptr<std::set<size_t>> more_;
};

// One index, or none.
struct one_id {
  size_t id = none;
  bool empty() const { return id == none; }
};

// A tree of names: each node is one component below its parent, and holds
// HERE for the name it makes. A node's children are made when it gets one.
template <typename Here>
class name_tree {
 public:
  struct node {
    using kids_map = std::map<std::string, node *, std::less<>>;
    std::unique_ptr<kids_map> kids;
    Here here;
    node *kid(std::string_view c) const {
      if (!kids) return nullptr;
      auto it = kids->find(c);
      return it == kids->end() ? nullptr : it->second;
    }
  };

  node *root() const { return root_; }
  node *fresh() { return &pool_.emplace_back(); }

  // NAME's node, made if need be.
  node *make(const std::string &name) {
    node *n = root_;
    each_component(name, [&](std::string_view c, size_t) {
      if (!n->kids) n->kids = std::make_unique<typename node::kids_map>();
      auto it = n->kids->find(c);
      if (it == n->kids->end()) it = n->kids->emplace(std::string(c), fresh()).first;
      n = it->second;
      return true;
    });
    return n;
  }

  // NAME's node, or null; *ABOVE gets the deepest node strictly above it
  // whose HERE is not empty (left as it is when none), and *ABOVE_LEN the
  // length of that node's name.
  node *find(const std::string &name, node **above, size_t *above_len) const {
    node *n = root_;
    each_component(name, [&](std::string_view c, size_t end) {
      n = n->kid(c);
      if (n && end < name.size() && !n->here.empty()) {
        *above = n;
        *above_len = end;
      }
      return n != nullptr;
    });
    return n;
  }

 private:
  std::deque<node> pool_;
  node *root_ = fresh();
};

using now_tree = name_tree<id_set>;
using now_node = now_tree::node;

// Put everything of FROM (a node out of any tree) into INTO, subtrees
// bearing the same name merged in turn; FROM is left empty.
void merge(now_node *into, now_node *from) {
  std::vector<std::pair<now_node *, now_node *>> work{{into, from}};
  while (!work.empty()) {
    auto [a, b] = work.back();
    work.pop_back();
    a->here.take(b->here);
    if (!b->kids) continue;
    if (!a->kids || a->kids->size() < b->kids->size()) std::swap(a->kids, b->kids);
    if (!b->kids) continue;
    a->kids->merge(*b->kids);
    for (auto &[name, kid] : *b->kids) work.push_back({a->kids->find(name)->second, kid});
    b->kids.reset();
  }
}

}  // namespace

struct rename_replay::state {
  std::string temp;
  std::vector<std::string> origins;  // per directory, its previous name
  now_tree now;                      // where each directory is now
  name_tree<one_id> given_up;        // the previous names of all of them
  now_node *moving = now.fresh();    // what one entry moves, out of the tree
};

rename_replay::rename_replay(std::string temp) : s_(std::make_unique<state>()) {
  s_->temp = std::move(temp);
}

rename_replay::~rename_replay() = default;

bool rename_replay::add(const std::string &from, const std::string &to) {
  // A directory stripped away entirely was not extracted under any name.
  if (from.empty() || to.empty() || from == to) return true;
  state &s = *s_;
  now_node *above = nullptr;
  size_t above_len = 0;
  now_node *at = s.now.find(from, &above, &above_len);
  size_t id;
  bool known = at && !at->here.empty();
  if (known)
    id = at->here.last();  // the latest to take that name
  else {
    // First moved now: named after the directory it lies in, or, outside
    // any moved one, by its own name unless that was given up.
    std::string origin;
    if (above)
      origin = s.origins[above->here.first()] + from.substr(above_len);
    else {
      bool gone = false;
      const name_tree<one_id>::node *n = s.given_up.root();
      each_component(from, [&](std::string_view c, size_t) {
        n = n->kid(c);
        gone = n && !n->here.empty();
        return n && !gone;
      });
      if (gone) return false;
      origin = from;
    }
    if (origin == s.temp) return true;
    id = s.origins.size();
    s.given_up.make(origin)->here.id = id;
    s.origins.push_back(std::move(origin));
  }
  // What lies below FROM goes below TO, with the directory itself; others
  // that bore FROM's name keep it.
  if (at) {
    s.moving->kids = std::move(at->kids);
    if (known) at->here.erase_last();
  }
  s.moving->here.insert(id);
  merge(s.now.make(to), s.moving);
  return true;
}

std::vector<name_move> rename_replay::followed() const {
  std::vector<name_move> out(s_->origins.size());
  for (size_t i = 0; i < out.size(); i++) out[i].from = s_->origins[i];
  // Depth first, the names built in one buffer with a leading '/'.
  struct frame {
    const now_node *n;
    const std::string *component;
    size_t parent_len;
  };
  std::vector<frame> stack;
  std::string path;
  auto push_kids = [&](const now_node *n) {
    if (n->kids)
      for (auto &[c, kid] : *n->kids) stack.push_back({kid, &c, path.size()});
  };
  push_kids(s_->now.root());
  while (!stack.empty()) {
    frame f = stack.back();
    stack.pop_back();
    path.resize(f.parent_len);
    path += '/';
    path += *f.component;
    f.n->here.each([&](size_t id) { out[id].to.assign(path, 1); });
    push_kids(f.n);
  }
  return out;
}

std::vector<name_move> net_moves(std::vector<name_move> moves, const std::string &temp) {
  std::erase_if(moves, [&](const name_move &m) { return m.to.find(temp) != std::string::npos; });
  name_tree<one_id> froms, tos;
  std::vector<name_tree<one_id>::node *> to_node(moves.size());
  for (size_t i = 0; i < moves.size(); i++) {
    auto *f = froms.make(moves[i].from);
    if (f->here.empty()) f->here.id = i;  // the first of that name
    to_node[i] = tos.make(moves[i].to);
    to_node[i]->here.id = i;
  }
  std::vector<bool> own(moves.size());
  for (size_t i = 0; i < moves.size(); i++) {
    const name_move &m = moves[i];
    // The deepest moving directory it lies in.
    name_tree<one_id>::node *above = nullptr;
    size_t above_len = 0;
    froms.find(m.from, &above, &above_len);
    const name_move *up = above ? &moves[above->here.id] : nullptr;
    const auto *up_to = up ? to_node[above->here.id] : nullptr;
    // Where that one carries it: its new name, then the rest of its old one.
    bool carried = up ? m.to.size() == up->to.size() + (m.from.size() - above_len) &&
                            m.to.compare(0, up->to.size(), up->to) == 0 &&
                            m.to.compare(up->to.size(), std::string::npos, m.from, above_len) == 0
                      : m.to == m.from;
    // Carried along only if nothing else lands on a directory in between
    // (below where the parent lands, above where it would land): that one
    // is stale and goes.
    bool replaced = false;
    bool below_up = !up;
    const name_tree<one_id>::node *n = tos.root();
    each_component(m.to, [&](std::string_view c, size_t end) {
      if (end == m.to.size()) return false;
      n = n->kid(c);
      if (below_up && !n->here.empty()) replaced = true;
      if (n == up_to) below_up = true;
      return !replaced;
    });
    own[i] = !carried || replaced;
  }
  size_t kept = 0;
  for (size_t i = 0; i < moves.size(); i++)
    if (own[i] && kept++ != i) moves[kept - 1] = std::move(moves[i]);
  moves.resize(kept);
  return moves;
}
