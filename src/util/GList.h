// TGList: an ordinary list with its own re-entrant lock; the controller keeps the client objects
// waiting to be freed (the ghost list) in one.
// Ownership follows the element type: TGList<std::unique_ptr<T>> owns its objects and frees them
// when they are deleted or the list goes; TGList<T*> only borrows them.
// No operation locks by itself: callers bracket what needs it with Lock/UnLock (or lock_guard).
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kesh {

template <typename Element>
class TGList {
 public:
  TGList() = default;
  TGList(const TGList&) = delete;
  TGList& operator=(const TGList&) = delete;

  void Lock() { CriticalSection.lock(); }
  bool TryLock() { return CriticalSection.try_lock(); }
  void UnLock() { CriticalSection.unlock(); }
  void lock() { Lock(); }
  void unlock() { UnLock(); }

  int Count() const { return static_cast<int>(FItems.size()); }
  bool Empty() const { return FItems.empty(); }

  // Appends at the end; returns the new element's index.
  int Add(Element element) {
    FItems.push_back(std::move(element));
    return Count() - 1;
  }
  void Insert(int index, Element element) { FItems.insert(FItems.begin() + index, std::move(element)); }

  // Indexes must be within 0 .. Count() - 1.
  Element& Items(int index) { return FItems.at(static_cast<size_t>(index)); }
  const Element& Items(int index) const { return FItems.at(static_cast<size_t>(index)); }

  // Removes the element at `index` and hands it to the caller (ownership too, for unique_ptr).
  Element Extract(int index) {
    Element taken = std::move(FItems.at(static_cast<size_t>(index)));
    FItems.erase(FItems.begin() + index);
    return taken;
  }
  // Removes the element at `index`; an owning list frees it.
  void Delete(int index) { Extract(index); }
  void Clear() { FItems.clear(); }

  // Index of the element whose pointer equals `pointer`, or -1.
  int IndexOf(const void* pointer) const {
    for (size_t i = 0; i < FItems.size(); ++i) {
      if (AddressOf(FItems[i]) == pointer) return static_cast<int>(i);
    }
    return -1;
  }

  auto begin() { return FItems.begin(); }
  auto end() { return FItems.end(); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

 private:
  template <typename T>
  static const void* AddressOf(T* pointer) { return pointer; }
  template <typename T, typename Deleter>
  static const void* AddressOf(const std::unique_ptr<T, Deleter>& pointer) { return pointer.get(); }

  std::vector<Element> FItems;
  std::recursive_mutex CriticalSection;
};

}  // namespace kesh
