// The walks that a class's control records lay out, the same walks that
// the initializer, destructor and assignment procedures make over an object:
// a procedure takes its class's info record, reads one mask byte per
// direct-init class, steps past them, and calls each direct-init class whose
// byte is set, which does the same in turn. So the records hold, in the
// order the procedures meet them, the info of each class visited and its
// mask bytes; a class met a second time gets 0 and is not visited again.
//
// Initializers and assignments walk the direct-init classes in order; a
// shared ancestor is done at its first place. The destructor walks them in
// reverse, and a shared ancestor is done at its last place in that walk, so
// that parts are destroyed in exactly the reverse order of their
// initialisation: at each direct-init class the destructor walk visits it
// when it is the next part that order destroys.
//
// Node is any type with a member directInit, a vector of Node pointers
// (nullptr for an entry that names no class, whose byte is always 0).
#ifndef VEQ_KERNEL_CTRLWALK_H
#define VEQ_KERNEL_CTRLWALK_H

#include <cstddef>
#include <unordered_set>
#include <vector>

namespace veqk {

template <class Node> struct ControlWalk {
    std::vector<const Node *> visits; // one info record each, in walk order
    std::vector<unsigned char> mask;  // each visit's bytes, in walk order
};

namespace detail {

template <class Node>
void forwardVisit(const Node *n, ControlWalk<Node> &walk, std::unordered_set<const Node *> &seen,
                  std::vector<const Node *> &finished) {
    walk.visits.push_back(n);
    seen.insert(n);
    size_t at = walk.mask.size();
    walk.mask.resize(at + n->directInit.size(), 0);
    for (size_t i = 0; i < n->directInit.size(); ++i) {
        const Node *d = n->directInit[i];
        if (d != nullptr && seen.count(d) == 0) {
            walk.mask[at + i] = 1;
            forwardVisit(d, walk, seen, finished);
        }
    }
    finished.push_back(n);
}

template <class Node>
void reverseVisit(const Node *n, ControlWalk<Node> &walk, const std::vector<const Node *> &order,
                  size_t &next) {
    walk.visits.push_back(n);
    size_t count = n->directInit.size();
    size_t at = walk.mask.size();
    walk.mask.resize(at + count, 0);
    for (size_t j = 0; j < count; ++j) {
        const Node *d = n->directInit[count - 1 - j];
        if (d != nullptr && next < order.size() && order[next] == d) {
            walk.mask[at + j] = 1;
            ++next;
            reverseVisit(d, walk, order, next);
        }
    }
}

} // namespace detail

// The initializers' walk from root; finished receives the classes in the
// order their parts complete (the order of initialisation).
template <class Node>
ControlWalk<Node> forwardWalk(const Node *root, std::vector<const Node *> *finished = nullptr) {
    ControlWalk<Node> walk;
    std::unordered_set<const Node *> seen;
    std::vector<const Node *> done;
    detail::forwardVisit(root, walk, seen, done);
    if (finished != nullptr) *finished = std::move(done);
    return walk;
}

// The destructor's walk from root: its visits are the initializers' parts
// in reverse order of initialisation.
template <class Node> ControlWalk<Node> reverseWalk(const Node *root) {
    std::vector<const Node *> finished;
    forwardWalk(root, &finished);
    std::vector<const Node *> order(finished.rbegin(), finished.rend());
    ControlWalk<Node> walk;
    size_t next = 1; // order[0] is root
    detail::reverseVisit(root, walk, order, next);
    return walk;
}

} // namespace veqk

#endif // VEQ_KERNEL_CTRLWALK_H
