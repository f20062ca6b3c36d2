// The registry interface: keys, values and iterators on the key tree, and the free functions.

#include "core/common/assert.h"
#include "core/common/registry/linux/reg_encoding.h"
#include "core/common/registry/linux/reg_errors.h"
#include "core/common/registry/linux/reg_tree.h"
#include "core/common/registry/linux/reg_view.h"

namespace Common {

// A derived destructor calls its base destructor, so these three need a definition even though
// they have no work of their own.
RegKey::~RegKey() = default;
RegValue::~RegValue() = default;
RegKey::Iterator::~Iterator() = default;

namespace Registry {

namespace {

// Attribute of a value's element that names the type its data is stored as. CreateValue and
// SetValue write it, and GetValue passes it to Deserialize.
const char16_t TypeAttribute[] = u"type";

// A value seen through its tree node. Nothing is cached: each read or write asks the node for its
// props again, so two objects on the same node work on the same stored type and data.
class RegValueImpl : public RegValue {
 public:
  explicit RegValueImpl(NodePtr node) : NodePtr_(std::move(node)) { REG_ASSERT(NodePtr_, "NodePtr"); }

  // The stored text means nothing without its type, so both go to Deserialize, whose error is
  // returned as it is. The flag has no effect here. Without props the result is FailedToReadValue
  // and the caller's variant is left alone.
  Error GetValue(RegVariant& value, bool) override {
    std::unique_ptr<Node::Props> props = NodePtr_->GetProps();
    if (!props) return RegistryError::Make(REG_LINE_TAG("GetValue"), RegistryError::FailedToReadValue);
    // Undoes the AddQuotes of SetValue, so Deserialize sees the text as Serialize made it.
    const std::u16string data = RemoveQuotes(props->Get().GetData());
    return Deserialize(props->Get().Get(TypeAttribute), data, value);
  }

  // Changes the node only and does not save. RegistryWriteValue follows it with SaveKey, which is
  // how a failed save gets back to the caller. The flag has no effect here.
  Error SetValue(const RegVariant& value, bool) override {
    std::unique_ptr<Node::Props> props = NodePtr_->GetProps();
    if (!props) return RegistryError::Make(REG_LINE_TAG("SetValue"), RegistryError::FailedToReadValue);
    const TypeAndData written = Serialize(value);
    // Type and data come from one Serialize result and must be set together, since GetValue
    // interprets the data by this type.
    props->Get().Set(TypeAttribute, written.Type);
    props->Get().SetData(AddQuotes(written.Data));
    return Success;
  }

  Error GetName(std::u16string& name) const override {
    name = NodePtr_->GetName();
    return Success;
  }

 private:
  NodePtr NodePtr_;
};

// A key seen through its tree node. Lookups for opening and deleting all go through FindItr, while
// creation walks down with CreateChild. Keys and values handed out hold their own NodePtr, so they
// do not depend on this object staying alive.
class RegKeyImpl : public RegKey {
 public:
  explicit RegKeyImpl(NodePtr node) : NodePtr_(std::move(node)) { REG_ASSERT(NodePtr_, "NodePtr"); }

  // Lets SaveKey reach the node's storage, which the RegKey interface does not offer.
  const NodePtr& GetNode() const { return NodePtr_; }

  Error GetName(std::u16string& name) const override {
    name = NodePtr_->GetName();
    return Success;
  }

  std::unique_ptr<ValueIterator> GetValues() const override;
  std::unique_ptr<KeyIterator> GetSubkeys() const override;

  // Opens the value when it is already there and creates it otherwise. If CreateChild gives
  // neither an error nor a child, the result is Success with no value set, so callers such as
  // RegistryWriteValue test the pointer too.
  Error CreateValue(const char16_t* name, std::unique_ptr<RegValue>& value) override {
    if (!name) return NullName("CreateValue");
    NodePtr child;
    bool existed = false;
    Error error = NodePtr_->CreateChild(VALUE, name, child, existed);
    if (error.IsError() || !child) return error;
    std::unique_ptr<Node::Props> props = child->GetProps();
    if (!props) return RegistryError::Make(REG_LINE_TAG("CreateValue"), RegistryError::FailedToReadValue);
    // Only a new value gets the default type and empty data. Without this test, creating a value
    // that exists would wipe what it holds.
    if (!existed) {
      props->Get().Set(TypeAttribute, u"TString");
      props->Get().SetData(u"");
    }
    props.reset();
    value = std::make_unique<RegValueImpl>(child);
    return Success;
  }

  Error OpenValue(const char16_t* name, std::unique_ptr<RegValue>& value) override {
    if (!name) return NullName("OpenValue");
    std::unique_ptr<Node::Iterator> found;
    Error error = FindItr(VALUE, name, found);
    if (error.IsError()) return error;
    if (!found) return ValueNotFound(REG_LINE_TAG("OpenValue"), name);
    NodePtr child;
    error = found->GetNode(child);
    if (error.IsError()) return error;
    value = std::make_unique<RegValueImpl>(child);
    return Success;
  }

  // Deletes through the iterator FindItr left on the entry. The node is fetched first only to
  // check that its props can be had; if not, the error carries the value's name and nothing is
  // deleted.
  Error DeleteValue(const char16_t* name) override {
    if (!name) return NullName("DeleteValue");
    std::unique_ptr<Node::Iterator> found;
    Error error = FindItr(VALUE, name, found);
    if (error.IsError()) return error;
    if (!found) return ValueNotFound(REG_LINE_TAG("DeleteValue"), name);
    NodePtr child;
    error = found->GetNode(child);
    if (error.IsError()) return error;
    if (!child->GetProps()) {
      return ErrorRegistryTextAndValue(REG_LINE_TAG("DeleteValue"), RegistryError::FailedToReadValue,
                                       RegistryError::Text(RegistryError::FailedToReadValue), name);
    }
    // Gives up this method's own hold on the node before the entry is removed.
    child.reset();
    return found->Delete();
  }

  // Walks down the path one component at a time, opening or creating each key: for A\B, A is made
  // below this node, then B below A. If a later component fails, the earlier keys are not removed
  // again. The caller's key is set only once the whole path exists.
  Error CreateSubkey(const char16_t* path, std::unique_ptr<RegKey>& key, const reg_access_internals*) override {
    if (!path) return NullName("CreateSubkey");
    NodePtr current = NodePtr_;
    std::u16string rest = path;
    // The test comes last so that even an empty path makes one CreateChild call, which then
    // decides what an empty name means.
    do {
      std::u16string name;
      SplitPath(rest, name, rest, u'\\');
      NodePtr child;
      bool existed = false;
      Error error = current->CreateChild(KEY, name, child, existed);
      if (error.IsError() || !child) return error;
      current = child;
    } while (!rest.empty());
    key = std::make_unique<RegKeyImpl>(current);
    return Success;
  }

  Error OpenSubkey(const char16_t* path, std::unique_ptr<RegKey>& key) override {
    if (!path) return NullName("OpenSubkey");
    std::unique_ptr<Node::Iterator> found;
    Error error = FindItr(KEY, path, found);
    if (error.IsError()) return error;
    if (!found) return SubkeyNotFound(REG_LINE_TAG("OpenSubkey"), path);
    NodePtr child;
    error = found->GetNode(child);
    if (error.IsError()) return error;
    key = std::make_unique<RegKeyImpl>(child);
    return Success;
  }

  // Only the last key of the path is deleted; the keys leading to it stay. A missing key is an
  // error, not a silent success.
  Error DeleteSubkey(const char16_t* path) override {
    if (!path) return NullName("DeleteSubkey");
    std::unique_ptr<Node::Iterator> found;
    Error error = FindItr(KEY, path, found);
    if (error.IsError()) return error;
    if (!found) return SubkeyNotFound(REG_LINE_TAG("DeleteSubkey"), path);
    return found->Delete();
  }

  Error DeleteSubkeyForced(const char16_t* path, std::uint32_t) override { return DeleteSubkey(path); }

  // Positions `found` on the entry the path names; null when there is none. A key on the way that
  // exists but cannot be reached (its key file cannot be read, say) is that failure, not a missing key.
  Error FindItr(Sort sort, const std::u16string& path, std::unique_ptr<Node::Iterator>& found) const {
    found.reset();
    NodePtr current = NodePtr_;
    std::u16string rest = path;
    for (;;) {
      std::u16string name;
      SplitPath(rest, name, rest, u'\\');
      // Lookups expect at least one component and no empty ones; an empty path trips this
      // assertion.
      COMMON_ASSERT(!name.empty());
      // Values are looked up in this key alone. A value name that still has text after the first
      // separator, such as a\b, counts as not found, and the caller turns the null iterator into
      // ValueNotFound.
      if (sort == VALUE && !rest.empty()) return Success;
      std::unique_ptr<Node::Iterator> entries = current->GetIterator();
      if (!entries) return Success;
      // Components on the way must be keys; only the last one is matched against the requested
      // sort. Checking the sort as well as the name keeps a key and a value of the same name
      // apart.
      const Sort wanted = rest.empty() ? sort : KEY;
      bool matched = false;
      for (; entries->Valid(); entries->Next()) {
        if (entries->GetSort() == wanted && CICompare(entries->GetName(), name)) {
          matched = true;
          break;
        }
      }
      if (!matched) return Success;
      if (rest.empty()) {
        // The iterator itself is handed over, still on the match, because callers need it for
        // GetNode or Delete.
        found = std::move(entries);
        return Success;
      }
      NodePtr child;
      Error error = entries->GetNode(child);
      if (error.IsError()) return error;
      current = child;
    }
  }

 private:
  static Error SubkeyNotFound(const LineTag& where, const char16_t* path) {
    return ErrorRegistryTextAndKey(where, RegistryError::SubkeyNotFound, RegistryError::Text(RegistryError::SubkeyNotFound),
                                   path);
  }
  static Error ValueNotFound(const LineTag& where, const char16_t* name) {
    return ErrorRegistryTextAndValue(where, RegistryError::ValueNotFound, RegistryError::Text(RegistryError::ValueNotFound),
                                     name);
  }
  // A null name is a caller error: reported, and nothing in the registry changes.
  static Error NullName(const char* function) {
    REG_ASSERT(false, "name");
    // Picks the error by the calling function's name: OpenValue gives ValueNotFound, OpenSubkey
    // gives SubkeyNotFound. Code that handles a missing entry, like DoesValueExist, therefore
    // treats a null name as missing too.
    if (std::string(function).find("Value") != std::string::npos)
      return ValueNotFound(REG_LINE_TAG(function), u"");
    return SubkeyNotFound(REG_LINE_TAG(function), u"");
  }

  NodePtr NodePtr_;
};

// Iterates the entries of one sort; every step locks the parent node for itself only.
template <class Base, Sort Wanted>
class SortIterator : public Base {
 public:
  // Moves to the first entry of the wanted sort, so Valid is right before any Next. The iterator
  // must not be null; GetValues and GetSubkeys check that before building one.
  explicit SortIterator(std::unique_ptr<Node::Iterator> entries) : entries_(std::move(entries)) {
    while (entries_->Valid() && entries_->GetSort() != Wanted) entries_->Next();
  }

  void Next() override {
    // Steps off the current entry first, then skips the other sort. With key a, value x, key b and
    // KEY wanted, one call goes from a to b.
    entries_->Next();
    while (entries_->Valid() && entries_->GetSort() != Wanted) entries_->Next();
  }
  bool Valid() override { return entries_->Valid(); }

 protected:
  // Null both past the end and when the node cannot be reached, and the error itself is dropped.
  // Loops should therefore end on Valid, and test what GetKey or GetValue returns separately.
  NodePtr Current() const {
    NodePtr node;
    if (!entries_->Valid() || entries_->GetNode(node).IsError()) return nullptr;
    return node;
  }

 private:
  std::unique_ptr<Node::Iterator> entries_;
};

class KeyIteratorImpl : public SortIterator<RegKey::KeyIterator, KEY> {
 public:
  using SortIterator::SortIterator;
  // The cast selects the const overload; without it this function would call itself without end.
  std::unique_ptr<RegKey> GetKey() override { return static_cast<const KeyIteratorImpl*>(this)->GetKey(); }
  std::unique_ptr<RegKey> GetKey() const override {
    NodePtr node = Current();
    if (!node) return nullptr;
    return std::make_unique<RegKeyImpl>(node);
  }
};

class ValueIteratorImpl : public SortIterator<RegKey::ValueIterator, VALUE> {
 public:
  using SortIterator::SortIterator;
  std::unique_ptr<RegValue> GetValue() override { return static_cast<const ValueIteratorImpl*>(this)->GetValue(); }
  std::unique_ptr<RegValue> GetValue() const override {
    NodePtr node = Current();
    if (!node) return nullptr;
    return std::make_unique<RegValueImpl>(node);
  }
};

std::unique_ptr<RegKey::ValueIterator> RegKeyImpl::GetValues() const {
  std::unique_ptr<Node::Iterator> entries = NodePtr_->GetIterator();
  if (!entries) return nullptr;
  return std::make_unique<ValueIteratorImpl>(std::move(entries));
}

std::unique_ptr<RegKey::KeyIterator> RegKeyImpl::GetSubkeys() const {
  std::unique_ptr<Node::Iterator> entries = NodePtr_->GetIterator();
  if (!entries) return nullptr;
  return std::make_unique<KeyIteratorImpl>(std::move(entries));
}

// Writes the key file that holds the key now, so that a failed save reaches the caller.
Error SaveKey(RegKey& key) {
  // A key of some other RegKey implementation has no node to save and counts as success.
  auto* impl = dynamic_cast<RegKeyImpl*>(&key);
  return impl ? impl->GetNode()->SaveStorage() : Success;
}

}  // namespace

// The way for code elsewhere to get a key from a node, since RegKeyImpl is private to this source.
// The node must not be null.
std::unique_ptr<RegKey> MakeKey(NodePtr node) { return std::make_unique<RegKeyImpl>(std::move(node)); }

// The view supplies the root key, and the path is resolved below it. The root key object goes away
// on return, while the opened key keeps its own node.
Error OpenKey(const ViewFactory& view, RegRoot root, const char16_t* path, std::unique_ptr<RegKey>& key) {
  std::unique_ptr<RegKey> rootKey;
  Error error = view(rootKey, root);
  if (error.IsError()) return error;
  return rootKey->OpenSubkey(path, key);
}

namespace {

// Creates the keys of the path in a new view; nothing is written yet.
Error CreateKeyInView(const ViewFactory& view, RegRoot root, const char16_t* path, std::unique_ptr<RegKey>& key) {
  std::unique_ptr<RegKey> rootKey;
  Error error = view(rootKey, root);
  if (error.IsError()) return error;
  return rootKey->CreateSubkey(path, key, nullptr);
}

}  // namespace

Error CreateKey(const ViewFactory& view, RegRoot root, const char16_t* path, std::unique_ptr<RegKey>& key) {
  std::unique_ptr<RegKey> created;
  Error error = CreateKeyInView(view, root, path, created);
  if (error.IsError() || !created) return error;
  error = SaveKey(*created);
  if (error.IsError()) return error;
  // Handed over only after the save succeeded, so on an error the caller's pointer is unchanged.
  key = std::move(created);
  return Success;
}

Error ReadVarValue(const ViewFactory& view, RegRoot root, const char16_t* path, const char16_t* name,
                   RegVariant& value) {
  std::unique_ptr<RegKey> key;
  Error error = OpenKey(view, root, path, key);
  if (error.IsError()) return error;
  return RegistryReadVarValue(*key, name, value, true);
}

Error WriteValue(const ViewFactory& view, RegRoot root, const char16_t* path, const char16_t* name,
                 const RegVariant& value) {
  std::unique_ptr<RegKey> key;
  // No save happens at this point. RegistryWriteValue saves once the value is set, so the caller
  // gets that save's error.
  Error error = CreateKeyInView(view, root, path, key);
  if (error.IsError() || !key) return error;
  return RegistryWriteValue(*key, name, value, false);
}

Error DoesValueExist(const ViewFactory& view, RegRoot root, const char16_t* path, const char16_t* name,
                     bool& exists) {
  // Set first, so every early return below leaves a definite false.
  exists = false;
  std::unique_ptr<RegKey> key;
  Error error = OpenKey(view, root, path, key);
  // This test must precede IsError: a missing key is an answer, not a failure. Other errors, such
  // as a key that exists but cannot be reached, are still returned, so false together with Success
  // means the value is really absent.
  if (error.GetCode() == RegistryError::SubkeyNotFound) return Success;
  if (error.IsError()) return error;
  std::unique_ptr<RegValue> value;
  error = key->OpenValue(name, value);
  if (error.GetCode() == RegistryError::ValueNotFound) return Success;
  if (error.IsError()) return error;
  exists = true;
  return Success;
}

}  // namespace Registry

Error RegistryReadVarValue(RegKey& key, const char16_t* name, RegVariant& value, bool flag) {
  std::unique_ptr<RegValue> opened;
  Error error = key.OpenValue(name, opened);
  if (error.IsError()) return error;
  return opened->GetValue(value, flag);
}

Error RegistryWriteValue(RegKey& key, const char16_t* name, const RegVariant& value, bool flag) {
  std::unique_ptr<RegValue> opened;
  Error error = key.CreateValue(name, opened);
  if (error.IsError() || !opened) return error;
  error = opened->SetValue(value, flag);
  if (error.IsError()) return error;
  opened.reset();
  return Registry::SaveKey(key);
}

}  // namespace Common
