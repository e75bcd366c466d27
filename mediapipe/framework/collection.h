#ifndef MEDIAPIPE_FRAMEWORK_COLLECTION_H_
#define MEDIAPIPE_FRAMEWORK_COLLECTION_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mediapipe/framework/tool/tag_map.h"

namespace mediapipe {

// Elements addressed by tag and index over a TagMap: the inputs, outputs or
// side packets of a node. Asking for an entry the node does not have yields a
// placeholder element (never out-of-bounds access) and marks the collection, so
// that the graph can refuse a calculator whose contract names unknown ports.
template <typename T>
class Collection {
 public:
  Collection() : tag_map_(std::make_shared<mediapipe::TagMap>()) {}
  explicit Collection(std::shared_ptr<mediapipe::TagMap> tag_map)
      : tag_map_(std::move(tag_map)), data_(tag_map_->NumEntries()) {}

  bool HasTag(const std::string& tag) const { return tag_map_->HasTag(tag); }
  int NumEntries() const { return tag_map_->NumEntries(); }
  int NumEntries(const std::string& tag) const { return tag_map_->NumEntries(tag); }
  CollectionItemId GetId(const std::string& tag, int index) const {
    return tag_map_->GetId(tag, index);
  }
  CollectionItemId BeginId() const { return tag_map_->BeginId(); }
  CollectionItemId EndId() const { return tag_map_->EndId(); }
  CollectionItemId BeginId(const std::string& tag) const { return tag_map_->BeginId(tag); }
  CollectionItemId EndId(const std::string& tag) const { return tag_map_->EndId(tag); }
  const std::shared_ptr<mediapipe::TagMap>& TagMap() const { return tag_map_; }

  T& Tag(const std::string& tag) { return Get(tag, 0); }
  const T& Tag(const std::string& tag) const { return Get(tag, 0); }
  T& Index(int index) { return Get("", index); }
  const T& Index(int index) const { return Get("", index); }
  T& Get(const std::string& tag, int index) { return Get(Lookup(tag, index)); }
  const T& Get(const std::string& tag, int index) const {
    return const_cast<Collection*>(this)->Get(tag, index);
  }
  T& Get(CollectionItemId id) {
    if (!id.IsValid() || id.value() >= static_cast<int>(data_.size())) {
      missing_ = true;
      return placeholder_;
    }
    return data_[id.value()];
  }
  const T& Get(CollectionItemId id) const { return const_cast<Collection*>(this)->Get(id); }

  typename std::vector<T>::iterator begin() { return data_.begin(); }
  typename std::vector<T>::iterator end() { return data_.end(); }
  typename std::vector<T>::const_iterator begin() const { return data_.begin(); }
  typename std::vector<T>::const_iterator end() const { return data_.end(); }

  // Whether an entry that does not exist was asked for, and which.
  bool AskedForMissing() const { return missing_; }
  const std::string& FirstMissing() const { return first_missing_; }

 private:
  CollectionItemId Lookup(const std::string& tag, int index) {
    CollectionItemId id = tag_map_->GetId(tag, index);
    if (!id.IsValid() && !missing_) {
      first_missing_ =
          tag.empty() ? "index " + std::to_string(index) : tag + ":" + std::to_string(index);
    }
    return id;
  }

  std::shared_ptr<mediapipe::TagMap> tag_map_;
  std::vector<T> data_;
  mutable T placeholder_{};
  mutable bool missing_ = false;
  mutable std::string first_missing_;
};

}  // namespace mediapipe

#endif  // MEDIAPIPE_FRAMEWORK_COLLECTION_H_
