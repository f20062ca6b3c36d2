#ifndef CORE_COMMON_REGISTRY_LINUX_REG_TREE_H
#define CORE_COMMON_REGISTRY_LINUX_REG_TREE_H

// The key tree under the registry interface: one node per key or value a view has touched, each
// owning the storage object of its key or value. Storage is reached only through Item, ItemIterator
// and ItemProps, implemented by the mount table, the mount folders and the key files.
//
// A child holds its parent and a parent only weak references to its children, so nodes die leaves
// first and a key file is written after every object of its elements is gone. Each node has a
// recursive lock; locks are taken parent before child.

#include <map>
#include <memory>
#include <string>

#include "core/common/error.h"
#include "core/common/non_copyable.h"
#include "core/common/unix/mutex.h"

namespace Common {
namespace Registry {

enum Sort { KEY = 0, VALUE = 1 };

// Children ids: the sort's letter followed by the name, so a key and a value of one name differ.
extern const char16_t KEY_SORT_STR[];
extern const char16_t VALUE_SORT_STR[];
std::u16string MakeId(Sort sort, const std::u16string& name);

class Item;
class ItemIterator;
class ItemProps;

// One key or value in storage.
class Item : private NonCopyable {
 public:
  virtual ~Item();
  // Null when the item has no children to list.
  virtual std::unique_ptr<ItemIterator> GetIterator() = 0;
  // Default: none.
  virtual std::unique_ptr<ItemProps> GetProps();
  // Told before the item is destroyed for a deletion. Default: nothing.
  virtual void MarkDeleted();
  virtual Error CreateSubitem(Sort sort, const std::u16string& name, std::unique_ptr<Item>& item) = 0;
  // Writes pending changes now, so that a caller learns whether they reached the disk. Default:
  // nothing to write.
  virtual Error Save();
};

// A position among an item's children, in storage order.
class ItemIterator : private NonCopyable {
 public:
  virtual ~ItemIterator();
  virtual void Next() = 0;
  virtual bool Valid() = 0;
  virtual std::u16string GetName() = 0;
  // Default: KEY.
  virtual Sort GetSort();
  virtual Error Open(std::unique_ptr<Item>& item) = 0;
  virtual Error Delete() = 0;
};

// The attributes and data of a value.
class ItemProps : private NonCopyable {
 public:
  virtual ~ItemProps();
  virtual std::u16string Get(const std::u16string& attribute) = 0;
  virtual void Set(const std::u16string& attribute, const std::u16string& value) = 0;
  virtual std::u16string GetData() = 0;
  virtual void SetData(const std::u16string& data) = 0;
};

class Node;
using NodePtr = std::shared_ptr<Node>;

// Holds a node's lock for one scope.
using NodeLock = MutexLocker<Mutex>;

class Node : public std::enable_shared_from_this<Node>, private NonCopyable {
 public:
  class Iterator;
  class Props;

  Node(const std::u16string& name, NodePtr parent, std::unique_ptr<Item> item);
  ~Node();

  // Null when the node was deleted or its item lists nothing.
  std::unique_ptr<Iterator> GetIterator();
  // Null when the node was deleted or its item has no properties. The node stays locked while the
  // result lives.
  std::unique_ptr<Props> GetProps() const;
  // The live child with exactly this id; the caller holds this node's lock.
  NodePtr GetChild(const std::u16string& id) const;
  // Records a child, replacing an entry whose node has died; the caller holds this node's lock.
  void SetChild(const std::u16string& id, const NodePtr& child);
  // The node of the iterator's current entry; the caller holds this node's lock.
  Error HoldChild(ItemIterator& entry, NodePtr& child);
  // Finds the child whose id matches without regard to case, or creates it in storage.
  Error CreateChild(Sort sort, const std::u16string& name, NodePtr& child, bool& existed);
  // Detaches this node and every live node below it from storage.
  void DeleteItemsRecursive();
  // Saves the storage that holds this node (its key file), if it has changes.
  Error SaveStorage();

  const std::u16string& GetName() const { return name_; }
  const NodePtr& GetParent() const { return Parent; }
  Mutex& GetLock() const { return lock_; }

 private:
  std::u16string name_;
  NodePtr Parent;
  std::map<std::u16string, std::weak_ptr<Node>> children_;
  mutable Mutex lock_;
  std::unique_ptr<Item> ItemPtr;
};

// A position among a node's children.
class Node::Iterator : private NonCopyable {
 public:
  Iterator(NodePtr parent, std::unique_ptr<ItemIterator> items);

  // The node of the current entry.
  Error GetNode(NodePtr& node) const;
  // Deletes the current entry, detaching its live nodes first.
  Error Delete() const;

  // Single steps, each under the parent's lock; a detached parent is an iterator with no current
  // entry.
  void Next();
  bool Valid() const;
  Sort GetSort() const;
  std::u16string GetName() const;

  const NodePtr& GetParent() const { return Parent; }

 private:
  NodePtr Parent;
  std::unique_ptr<ItemIterator> ItemItr;
};

// A value's attributes and data, with its node locked.
class Node::Props : private NonCopyable {
 public:
  Props(NodePtr node, std::unique_ptr<ItemProps> props);
  ~Props();
  ItemProps& Get() { return *ItemPropsPtr; }

 private:
  NodePtr parent;
  std::unique_ptr<ItemProps> ItemPropsPtr;
};

// Splits at the first separator: the text before it and the text after it; without one, the whole
// text and an empty rest. `rest` may be `text` itself.
void SplitPath(const std::u16string& text, std::u16string& head, std::u16string& rest, char16_t separator);
// Equal without regard to case; the same answer in every locale.
bool CICompare(const std::u16string& a, const std::u16string& b);

}  // namespace Registry
}  // namespace Common

#endif
