#ifndef MEDIAPIPE_FRAMEWORK_TOOL_TAG_MAP_H_
#define MEDIAPIPE_FRAMEWORK_TOOL_TAG_MAP_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "google/protobuf/repeated_field.h"

namespace mediapipe {

// Identifies one entry of a TagMap (and of a Collection built on it): entries
// are numbered densely, tag by tag in alphabetical order, index by index.
class CollectionItemId {
 public:
  constexpr CollectionItemId() : value_(-1) {}
  constexpr explicit CollectionItemId(int value) : value_(value) {}
  static constexpr CollectionItemId GetInvalid() { return CollectionItemId(); }
  bool IsValid() const { return value_ >= 0; }
  int value() const { return value_; }
  CollectionItemId& operator++() {
    ++value_;
    return *this;
  }
  CollectionItemId operator+(int n) const { return CollectionItemId(value_ + n); }
  bool operator==(CollectionItemId o) const { return value_ == o.value_; }
  bool operator!=(CollectionItemId o) const { return value_ != o.value_; }
  bool operator<(CollectionItemId o) const { return value_ < o.value_; }
  bool operator<=(CollectionItemId o) const { return value_ <= o.value_; }

 private:
  int value_;
};

// One "TAG:index:name" entry, split. `TAG:name` is index 0 of TAG; a bare
// `name` has the empty tag and its position among the bare names as index.
struct TagIndexName {
  std::string tag;
  int index = 0;
  std::string name;
};

// Parses "TAG:index:name", "TAG:name" or "name". Tags are [A-Z_][A-Z0-9_]*,
// names [a-z_][a-z0-9_]*. `bare_index` is the index given to a bare name.
absl::StatusOr<TagIndexName> ParseTagIndexName(const std::string& text, int bare_index);
// Parses "TAG:index", "TAG" or "" (as used by input_stream_info.tag_index).
absl::StatusOr<std::pair<std::string, int>> ParseTagIndex(const std::string& text);

// The tags, indices and names of one list of streams or side packets.
class TagMap {
 public:
  // Fails on a malformed entry, a repeated tag and index, or indices of a
  // tag that do not run 0..n-1.
  static absl::StatusOr<std::shared_ptr<TagMap>> Create(
      const google::protobuf::RepeatedPtrField<std::string>& tag_index_names);
  static absl::StatusOr<std::shared_ptr<TagMap>> Create(const std::vector<std::string>& entries);

  int NumEntries() const { return static_cast<int>(names_.size()); }
  int NumEntries(const std::string& tag) const;
  bool HasTag(const std::string& tag) const { return tags_.count(tag) > 0; }
  // Invalid when absent.
  CollectionItemId GetId(const std::string& tag, int index) const;
  CollectionItemId BeginId(const std::string& tag) const;
  CollectionItemId EndId(const std::string& tag) const;
  CollectionItemId BeginId() const { return CollectionItemId(0); }
  CollectionItemId EndId() const { return CollectionItemId(NumEntries()); }
  // Tag and index of an id.
  std::pair<std::string, int> TagAndIndexFromId(CollectionItemId id) const;
  const std::vector<std::string>& Names() const { return names_; }
  std::vector<std::string> GetTags() const;
  const std::string& Name(CollectionItemId id) const { return names_[id.value()]; }

 private:
  struct TagData {
    int id = 0;
    int count = 0;
  };
  std::map<std::string, TagData> tags_;
  std::vector<std::string> names_;  // by id
};

}  // namespace mediapipe

#endif  // MEDIAPIPE_FRAMEWORK_TOOL_TAG_MAP_H_
