// The list of names a provider serves, in the order they were added, with one object per name
// (an open library, an archive, a plain file's state) and an index by the name folded to ASCII
// lower case, so a lookup is one probe. The first of several names that fold alike is found.
// Owns the names and the objects. Used by the three name-based providers, on the loop thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Files.h"

namespace kesh {

template <typename T>
class TNamedList {
 public:
  struct Entry {
    std::string name;
    std::unique_ptr<T> item;  // null until the provider attaches one
  };

  void Add(const std::string& name) {
    firstByFoldedName_.emplace(ToLowerAscii(name), entries_.size());
    entries_.push_back({name, nullptr});
  }
  // Puts a name in front of all others.
  void InsertFirst(const std::string& name) {
    entries_.insert(entries_.begin(), Entry{name, nullptr});
    firstByFoldedName_.clear();
    for (size_t i = 0; i < entries_.size(); ++i) firstByFoldedName_.emplace(ToLowerAscii(entries_[i].name), i);
  }
  void Clear() {
    entries_.clear();
    firstByFoldedName_.clear();
  }
  // Drops every attached object and keeps the names.
  void DropItems() {
    for (Entry& entry : entries_) entry.item.reset();
  }

  std::optional<size_t> IndexOf(const std::string& name) const {
    auto found = firstByFoldedName_.find(ToLowerAscii(name));
    if (found == firstByFoldedName_.end()) return std::nullopt;
    return found->second;
  }
  // The entry named `name`, or null; valid until the list changes.
  Entry* Find(const std::string& name) {
    std::optional<size_t> index = IndexOf(name);
    return index ? &entries_[*index] : nullptr;
  }

  size_t Size() const { return entries_.size(); }
  Entry& operator[](size_t index) { return entries_[index]; }
  const Entry& operator[](size_t index) const { return entries_[index]; }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    names.reserve(entries_.size());
    for (const Entry& entry : entries_) names.push_back(entry.name);
    return names;
  }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t> firstByFoldedName_;
};

}  // namespace kesh

namespace kesh {

// A provider's names across a reload: the serving list answers requests while a new one is
// filled beside it (the scan), and the new one takes its place only when it is ready
// (Initialize), so no request in between is refused or dropped because of the reload.
// Owns both lists. Loop thread only.
template <typename T>
class TReloadableList {
 public:
  // The list requests are answered from.
  TNamedList<T>& Serving() { return serving_; }
  // The list names are added to: the new one while a reload fills it, else the serving one.
  TNamedList<T>& Filling() { return staged_ ? *staged_ : serving_; }
  const TNamedList<T>& Filling() const { return staged_ ? *staged_ : serving_; }

  // Starts an empty list beside the serving one while that one serves (has objects attached);
  // otherwise just empties it.
  void Clear() {
    for (const auto& entry : serving_) {
      if (entry.item) {
        staged_.emplace();
        return;
      }
    }
    serving_.Clear();
    staged_.reset();
  }
  // The filled list takes the serving one's place; the old one (and its objects) goes, but an
  // object with replies still being built for it is kept aside until they are done, so the
  // clients waiting for them get their replies rather than a 206 caused by the reload.
  void Swap() {
    if (!staged_) return;
    for (auto& entry : serving_) {
      if (entry.item && HasBuildsInFlight(*entry.item)) retiring_.push_back(std::move(entry.item));
    }
    serving_ = std::move(*staged_);
    staged_.reset();
  }
  // Lets go of the set-aside objects whose builds are done (all of them with `all`: the service
  // stops, and a reply still being built answers 206). Called every tick and at the stop.
  void DropRetired(bool all) {
    std::erase_if(retiring_, [all](const std::unique_ptr<T>& item) { return all || !HasBuildsInFlight(*item); });
  }
  size_t RetiredCount() const { return retiring_.size(); }

 private:
  static bool HasBuildsInFlight(const T& item) {
    if constexpr (requires { item.BuildsInFlight(); }) {
      return item.BuildsInFlight() > 0;
    } else {
      return false;
    }
  }

  TNamedList<T> serving_;
  std::optional<TNamedList<T>> staged_;
  std::vector<std::unique_ptr<T>> retiring_;  // replaced objects with builds still in flight
};

}  // namespace kesh
