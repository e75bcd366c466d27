#ifndef MEDIAPIPE_FRAMEWORK_TYPE_ID_H_
#define MEDIAPIPE_FRAMEWORK_TYPE_ID_H_

#include <string>
#include <typeinfo>

namespace mediapipe {

// Identifies a C++ type at run time without RTTI comparisons across libraries:
// each type gets the address of its own static tag.
class TypeId {
 public:
  template <typename T>
  static TypeId Of() {
    static const Tag tag{&typeid(T)};
    return TypeId(&tag);
  }
  bool operator==(const TypeId& other) const { return tag_ == other.tag_; }
  bool operator!=(const TypeId& other) const { return tag_ != other.tag_; }
  // An arbitrary strict order, for use as a map key.
  bool Less(const TypeId& other) const { return tag_ < other.tag_; }
  // A readable (demangled) name of the type, for error messages.
  std::string name() const;

 private:
  struct Tag {
    const std::type_info* info;
  };
  explicit TypeId(const Tag* tag) : tag_(tag) {}
  const Tag* tag_;
};

template <typename T>
TypeId kTypeId() {
  return TypeId::Of<T>();
}

}  // namespace mediapipe

#endif  // MEDIAPIPE_FRAMEWORK_TYPE_ID_H_
