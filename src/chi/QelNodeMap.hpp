// A per-node map of the chi-analysis store: node index -> value, iterated in
// ascending node order.
//
// Reading a node that the map lacks through operator[] adds the node with a
// value-initialised entry (0 for numbers), as the chi analyses expect of
// their maps; find, contains and get look without adding.
//
// Entries live in a deque, so a reference handed out by operator[] stays
// valid while further nodes are added (m[a] = m[b] is safe). A map filled
// from a shared key set (assign with a QelNodeKeySet) holds its entries in
// ascending node order and finds a node by its rank in the set; nodes added
// later, and every node of a map filled otherwise, are found through an
// open-addressing hash of node -> entry, at most three quarters full.
// Entries are appended in the order they are added; the first ordered
// iteration after an out-of-order addition sorts them by node once (and
// leaves the key set for the hash). Sorting moves values between entries, so
// references taken before an iteration must not be used after it. Memory is
// 9 to 15 bytes plus the value per hashed node, 4 bytes plus the value per
// node of a key set.
#ifndef QelNodeMap_HPP
#define QelNodeMap_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "toolbox/QelNodeKeySet.hpp"

template <typename T>
class QelNodeMap
{
  public:
    using Entry = std::pair<int, T>;
    using iterator = typename std::deque<Entry>::iterator;
    using const_iterator = typename std::deque<Entry>::const_iterator;

    QelNodeMap() = default;

    std::size_t size() const { return Entries.size(); }
    bool empty() const { return Entries.empty(); }
    void clear()
    {
      Entries.clear();
      Slots.clear();
      Keys.reset();
      Sorted = true;
    }

    // The node's value; a node the map lacks is added with T().
    T& operator[](int node)
    {
      if (T* value = find(node))
        return *value;
      return append(node, T());
    }

    // Sets the node's value, adding the node when the map lacks it.
    void set(int node, const T& value) { (*this)[node] = value; }

    // The node's value, or nullptr when the map lacks it; the map is not changed.
    const T* find(int node) const
    {
      if (Keys)
      {
        const long rank = Keys->rank(node);
        if (rank >= 0)
          return &Entries[static_cast<std::size_t>(rank)].second;
      }
      if (Slots.empty())
        return nullptr;
      const int entry = Slots[probe(node)];
      return entry < 0 ? nullptr : &Entries[static_cast<std::size_t>(entry)].second;
    }
    T* find(int node)
    {
      return const_cast<T*>(static_cast<const QelNodeMap&>(*this).find(node));
    }
    bool contains(int node) const { return find(node) != nullptr; }
    std::size_t count(int node) const { return contains(node) ? 1 : 0; }
    // The node's value, or `fallback` when the map lacks it; no node is added.
    T get(int node, const T& fallback = T()) const
    {
      const T* value = find(node);
      return value ? *value : fallback;
    }

    // The value of every listed node, in list order; nodes the map lacks are
    // added with T(), as operator[] adds them.
    std::vector<T> values_at(const std::vector<int>& nodes)
    {
      std::vector<T> values;
      values.reserve(nodes.size());
      for (int node : nodes)
        values.push_back((*this)[node]);
      return values;
    }

    // Replaces the contents by nodes[i] -> values[i]; a node listed twice
    // keeps its last value. The lists must have equal lengths.
    void assign(const std::vector<int>& nodes, const std::vector<T>& values)
    {
      clear();
      reserve(nodes.size());
      for (std::size_t i = 0; i < nodes.size() && i < values.size(); ++i)
        (*this)[nodes[i]] = values[i];
    }

    // The same for lists whose distinct nodes are exactly those of `keys`:
    // the entries take the key set's order and are found by rank. Lists of
    // unequal lengths are assigned node by node.
    void assign(const std::shared_ptr<const QelNodeKeySet>& keys, const std::vector<int>& nodes,
                const std::vector<T>& values)
    {
      if (nodes.size() != values.size())
      {
        assign(nodes, values);
        return;
      }
      clear();
      if (!keys || keys->empty())
        return;
      Entries.resize(keys->size());
      for (std::size_t i = 0; i < nodes.size(); ++i)
      {
        Entry& entry = Entries[static_cast<std::size_t>(keys->rank(nodes[i]))];
        entry.first = nodes[i];
        entry.second = values[i];
      }
      Keys = keys;
    }

    // Ascending node order.
    iterator begin()
    {
      sort_entries();
      return Entries.begin();
    }
    iterator end() { return Entries.end(); }
    const_iterator begin() const
    {
      sort_entries();
      return Entries.begin();
    }
    const_iterator end() const { return Entries.end(); }

  private:
    // Room for `n` entries at a load of at most three quarters.
    void reserve(std::size_t n)
    {
      std::size_t capacity = 16;
      while (3 * capacity < 4 * n)
        capacity *= 2;
      if (capacity > Slots.size())
        rehash(capacity);
    }

    static std::uint32_t hash(int node) { return static_cast<std::uint32_t>(node) * 2654435761u; }

    // The slot that holds the node, or the empty slot where it would go.
    std::size_t probe(int node) const
    {
      if (Slots.empty())
        return 0;
      const std::size_t mask = Slots.size() - 1;
      std::size_t slot = (hash(node) >> Shift) & mask;
      while (Slots[slot] >= 0 && Entries[static_cast<std::size_t>(Slots[slot])].first != node)
        slot = (slot + 1) & mask;
      return slot;
    }

    // Entries before this one are found through the key set.
    std::size_t first_hashed() const { return Keys ? Keys->size() : 0; }

    T& append(int node, const T& value)
    {
      if (4 * (Entries.size() - first_hashed() + 1) > 3 * Slots.size())
        rehash(Slots.empty() ? 16 : 2 * Slots.size());
      if (!Entries.empty() && node < Entries.back().first)
        Sorted = false;
      Entries.emplace_back(node, value);
      Slots[probe_empty(node)] = static_cast<std::int32_t>(Entries.size() - 1);
      return Entries.back().second;
    }

    std::size_t probe_empty(int node) const
    {
      const std::size_t mask = Slots.size() - 1;
      std::size_t slot = (hash(node) >> Shift) & mask;
      while (Slots[slot] >= 0)
        slot = (slot + 1) & mask;
      return slot;
    }

    void rehash(std::size_t capacity) const
    {
      int bits = 0;
      while ((std::size_t(1) << bits) < capacity)
        ++bits;
      Shift = 32 - bits;
      Slots.assign(capacity, -1);
      for (std::size_t i = first_hashed(); i < Entries.size(); ++i)
        Slots[probe_empty(Entries[i].first)] = static_cast<std::int32_t>(i);
    }

    void sort_entries() const
    {
      if (Sorted)
        return;
      std::sort(Entries.begin(), Entries.end(),
                [](const Entry& a, const Entry& b) { return a.first < b.first; });
      // The entries of the key set no longer sit at their ranks: every
      // entry is hashed from here on.
      Keys.reset();
      std::size_t capacity = 16;
      while (3 * capacity < 4 * Entries.size())
        capacity *= 2;
      rehash(std::max(capacity, Slots.size()));
      Sorted = true;
    }

    // Mutable: an ordered iteration of a const map may sort the entries.
    mutable std::deque<Entry> Entries;
    mutable std::vector<std::int32_t> Slots;
    mutable int Shift = 28;
    mutable bool Sorted = true;
    // The shared key set whose ranks place the first entries.
    mutable std::shared_ptr<const QelNodeKeySet> Keys;
};

#endif
