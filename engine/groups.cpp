#include "groups.h"

#include <stdexcept>

namespace coincidence {

namespace {

using Root = std::int64_t;
constexpr Root kAlone = -1;  // in no pair

// Union-find whose root is always a component's smallest member, with path halving.
class Components {
public:
    explicit Components(std::size_t count) : parent_(count, kAlone) {}

    void join(Root a, Root b) {
        if (parent_[static_cast<std::size_t>(a)] == kAlone) parent_[static_cast<std::size_t>(a)] = a;
        if (parent_[static_cast<std::size_t>(b)] == kAlone) parent_[static_cast<std::size_t>(b)] = b;
        a = root(a);
        b = root(b);
        if (a < b) parent_[static_cast<std::size_t>(b)] = a;
        if (b < a) parent_[static_cast<std::size_t>(a)] = b;
    }

    bool alone(Root k) const { return parent_[static_cast<std::size_t>(k)] == kAlone; }

    Root root(Root k) {
        while (parent_[static_cast<std::size_t>(k)] != k) {
            Root& up = parent_[static_cast<std::size_t>(k)];
            up = parent_[static_cast<std::size_t>(up)];
            k = up;
        }
        return k;
    }

private:
    std::vector<Root> parent_;
};

}  // namespace

Groups groups_of(std::size_t count, const std::int64_t* pairs, std::size_t rows) {
    Components components(count);
    for (std::size_t p = 0; p < 2 * rows; p += 2) {
        if (pairs[p] < 0 || pairs[p + 1] < 0 || static_cast<std::size_t>(pairs[p]) >= count ||
            static_cast<std::size_t>(pairs[p + 1]) >= count)
            throw std::out_of_range("a pair names a point beyond the count");
        components.join(pairs[p], pairs[p + 1]);
    }
    // Numbered in ascending order of their roots, the smallest members; then filled by a
    // counting sort, which keeps each group's members ascending.
    const Root n = static_cast<Root>(count);
    std::vector<std::int64_t> group_of(count, kAlone);
    Groups groups;
    std::vector<std::size_t> size;
    for (Root k = 0; k < n; ++k) {
        if (components.alone(k)) continue;
        const Root r = components.root(k);
        if (r == k) {
            group_of[static_cast<std::size_t>(k)] = static_cast<std::int64_t>(size.size());
            size.push_back(0);
        }
        const auto g = static_cast<std::size_t>(group_of[static_cast<std::size_t>(r)]);
        group_of[static_cast<std::size_t>(k)] = static_cast<std::int64_t>(g);
        ++size[g];
    }
    groups.starts.assign(size.size() + 1, 0);
    for (std::size_t g = 0; g < size.size(); ++g) groups.starts[g + 1] = groups.starts[g] + size[g];
    groups.members.resize(groups.starts.back());
    std::vector<std::size_t> fill(groups.starts.begin(), groups.starts.end() - 1);
    for (Root k = 0; k < n; ++k)
        if (group_of[static_cast<std::size_t>(k)] != kAlone)
            groups.members[fill[static_cast<std::size_t>(group_of[static_cast<std::size_t>(k)])]++] = k;
    return groups;
}

}  // namespace coincidence
