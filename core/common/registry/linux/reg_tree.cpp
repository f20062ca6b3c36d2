/*
 * Keeps one live node per storage entry, so that callers who open the same entry of a parent share
 * it. HoldChild turns an iterator's entry into a node, reusing a live one or opening the entry's
 * Item; CreateChild searches through it first and creates in storage only when nothing matches. A
 * deletion resets ItemPtr while the node object may live on in its holders, which is why methods
 * test ItemPtr under the node's lock before they touch storage.
 */
#include "core/common/registry/linux/reg_tree.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "core/common/assert.h"
#include "core/common/registry/linux/reg_errors.h"

namespace Common {
namespace Registry {

const char16_t KEY_SORT_STR[] = u"k";
const char16_t VALUE_SORT_STR[] = u"v";

// The name keeps its case: key "Run" gives "kRun" and key "RUN" gives "kRUN", two different
// entries in a node's child map.
std::u16string MakeId(Sort sort, const std::u16string& name) {
  COMMON_ASSERT(sort == KEY || sort == VALUE);
  return (sort == VALUE ? VALUE_SORT_STR : KEY_SORT_STR) + name;
}

Item::~Item() = default;
std::unique_ptr<ItemProps> Item::GetProps() { return nullptr; }
void Item::MarkDeleted() {}
Error Item::Save() { return Success; }

ItemIterator::~ItemIterator() = default;
Sort ItemIterator::GetSort() { return KEY; }

ItemProps::~ItemProps() = default;

// A node starts attached to an item; DeleteItemsRecursive is what detaches it. Nodes have to be
// owned by a shared_ptr, because several methods call shared_from_this().
Node::Node(const std::u16string& name, NodePtr parent, std::unique_ptr<Item> item)
    : name_(name), Parent(std::move(parent)), ItemPtr(std::move(item)) {
  COMMON_ASSERT(ItemPtr.get());
}

// Members go in reverse order: the item first (a key file is written then), the parent last.
Node::~Node() = default;

std::unique_ptr<Node::Iterator> Node::GetIterator() {
  NodeLock hold(lock_);
  if (!ItemPtr) return nullptr;
  std::unique_ptr<ItemIterator> items = ItemPtr->GetIterator();
  if (!items) return nullptr;
  return std::make_unique<Iterator>(shared_from_this(), std::move(items));
}

std::unique_ptr<Node::Props> Node::GetProps() const {
  NodeLock hold(lock_);
  if (!ItemPtr) return nullptr;
  std::unique_ptr<ItemProps> props = ItemPtr->GetProps();
  if (!props) return nullptr;
  // Props locks the node again while `hold` still has it, so no other thread gets in between. The
  // lock is recursive, and the second hold remains when this function returns.
  return std::make_unique<Props>(std::const_pointer_cast<Node>(shared_from_this()), std::move(props));
}

// An entry whose node has died gives null, just like an unknown id. The node returned may already
// be detached, so callers that need storage check its ItemPtr.
NodePtr Node::GetChild(const std::u16string& id) const {
  auto found = children_.find(id);
  return found == children_.end() ? nullptr : found->second.lock();
}

void Node::SetChild(const std::u16string& id, const NodePtr& child) {
  NodePtr existing = GetChild(id);
  if (existing) {
    NodeLock hold(existing->lock_);
    // A detached node can never reach storage again; a new node for the same entry takes its place.
    if (existing->ItemPtr) {
      // `existing` keeps the node alive, so this assertion fails whenever it is reached: replacing
      // an attached child is a caller's error, and the old entry stays.
      COMMON_ASSERT(!GetChild(id));
      return;
    }
  }
  children_[id] = child;
}

Error Node::HoldChild(ItemIterator& entry, NodePtr& child) {
  const Sort sort = entry.GetSort();
  COMMON_ASSERT(sort == KEY || sort == VALUE);
  const std::u16string name = entry.GetName();
  const std::u16string id = MakeId(sort, name);
  // The id uses the spelling found in storage, so a lookup for "RUN" that matched "Run" arrives at
  // the same node. A detached node that is still held is returned as well; Iterator::GetNode tests
  // for that.
  if (NodePtr live = GetChild(id)) {
    child = live;
    return Success;
  }
  std::unique_ptr<Item> item;
  Error error = entry.Open(item);
  if (error.IsError()) return error;
  // The child holds this node strongly, while SetChild stores only a weak reference, so the two do
  // not keep each other alive.
  NodePtr made = std::make_shared<Node>(name, shared_from_this(), std::move(item));
  child = made;
  SetChild(id, made);
  return Success;
}

Error Node::CreateChild(Sort sort, const std::u16string& name, NodePtr& child, bool& existed) {
  NodeLock hold(lock_);
  COMMON_ASSERT(sort == KEY || sort == VALUE);
  const std::u16string id = MakeId(sort, name);
  std::unique_ptr<ItemIterator> entries = ItemPtr ? ItemPtr->GetIterator() : nullptr;
  if (!entries) return RegistryError::Make(REG_LINE_TAG("TryHoldChild"), RegistryError::AccessToDeletedItem);
  for (; entries->Valid(); entries->Next()) {
    // The sort letter is part of both ids, so a key does not match a value of the same name. The
    // first match in storage order wins.
    if (!CICompare(MakeId(entries->GetSort(), entries->GetName()), id)) continue;
    NodePtr found;
    Error error = HoldChild(*entries, found);
    if (error.IsError()) return error;
    child = found;
    existed = true;
    return Success;
  }
  std::unique_ptr<Item> item;
  Error error = ItemPtr->CreateSubitem(sort, name, item);
  if (error.IsError()) return error;
  // Success without an item leaves `child` and `existed` as the caller passed them.
  if (item) {
    NodePtr made = std::make_shared<Node>(name, shared_from_this(), std::move(item));
    child = made;
    SetChild(id, made);
    existed = false;
  }
  return Success;
}

void Node::DeleteItemsRecursive() {
  NodeLock hold(lock_);
  if (!ItemPtr) return;
  // Descends before dropping its own item, so items below go before the one that contains them.
  // Only live nodes are visited; removing the stored entry itself is left to ItemIterator::Delete.
  for (auto& entry : children_) {
    if (NodePtr child = entry.second.lock()) child->DeleteItemsRecursive();
  }
  // Has to come before the reset, so that the item's destructor can tell a deletion from an
  // ordinary close.
  ItemPtr->MarkDeleted();
  ItemPtr.reset();
}

Error Node::SaveStorage() {
  // Goes from this node up to the root and holds one lock at a time. Nesting them on the way up
  // would take child before parent, against the lock order. Detached nodes are skipped, and the
  // first failure ends the walk.
  for (Node* node = this; node; node = node->Parent.get()) {
    NodeLock hold(node->lock_);
    if (!node->ItemPtr) continue;
    Error error = node->ItemPtr->Save();
    if (error.IsError()) return error;
  }
  return Success;
}

Node::Iterator::Iterator(NodePtr parent, std::unique_ptr<ItemIterator> items)
    : Parent(std::move(parent)), ItemItr(std::move(items)) {
  COMMON_ASSERT(Parent);
  COMMON_ASSERT(ItemItr.get());
}

Error Node::Iterator::GetNode(NodePtr& node) const {
  NodeLock hold(Parent->lock_);
  if (!Parent->ItemPtr) return RegistryError::Make(REG_LINE_TAG("GetNode"), RegistryError::AccessToDeletedItem);
  NodePtr child;
  Error error = Parent->HoldChild(*ItemItr, child);
  if (error.IsError()) return error;
  {
    // The node may have come from the child map already detached, so it is checked before it is
    // handed out; `node` is set only on success.
    NodeLock holdChild(child->lock_);
    if (!child->ItemPtr)
      return RegistryError::Make(REG_LINE_TAG("GetNode"), RegistryError::DeletedKeyIteratorDeref);
  }
  node = child;
  return Success;
}

Error Node::Iterator::Delete() const {
  NodeLock hold(Parent->lock_);
  if (!Parent->ItemPtr) return RegistryError::Make(REG_LINE_TAG("Delete"), RegistryError::AccessToDeletedItem);
  const NodePtr child = Parent->GetChild(MakeId(ItemItr->GetSort(), ItemItr->GetName()));
  if (child) {
    // Read under the child's lock, which is released again before DeleteItemsRecursive. A child
    // already detached means its entry was deleted earlier, so storage is not touched a second
    // time.
    bool attached;
    {
      NodeLock holdChild(child->lock_);
      attached = child->ItemPtr != nullptr;
    }
    if (!attached) return RegistryError::Make(REG_LINE_TAG("Delete"), RegistryError::AccessToDeletedItem);
    child->DeleteItemsRecursive();
  }
  return ItemItr->Delete();
}

void Node::Iterator::Next() {
  NodeLock hold(Parent->lock_);
  if (Parent->ItemPtr) ItemItr->Next();
}

bool Node::Iterator::Valid() const {
  NodeLock hold(Parent->lock_);
  return Parent->ItemPtr && ItemItr->Valid();
}

Sort Node::Iterator::GetSort() const {
  NodeLock hold(Parent->lock_);
  // KEY is also the answer when there is no current entry, so it means something only after
  // Valid().
  return Parent->ItemPtr && ItemItr->Valid() ? ItemItr->GetSort() : KEY;
}

std::u16string Node::Iterator::GetName() const {
  NodeLock hold(Parent->lock_);
  return Parent->ItemPtr && ItemItr->Valid() ? ItemItr->GetName() : std::u16string();
}

Node::Props::Props(NodePtr node, std::unique_ptr<ItemProps> props)
    : parent(std::move(node)), ItemPropsPtr(std::move(props)) {
  COMMON_ASSERT(parent);
  COMMON_ASSERT(ItemPropsPtr.get());
  // Locked by hand because the lock has to last as long as this object; the destructor holds the
  // matching Unlock.
  parent->lock_.Lock();
}

Node::Props::~Props() {
  // The properties go while the node is still locked. `parent` is destroyed after the destructor
  // body, so the mutex still exists when it is unlocked.
  ItemPropsPtr.reset();
  parent->lock_.Unlock();
}

// "Software\Orvelin\App" gives "Software" and "Orvelin\App". A leading separator gives an empty
// head, and a trailing one an empty rest, the same as having no separator.
void SplitPath(const std::u16string& text, std::u16string& head, std::u16string& rest, char16_t separator) {
  const std::size_t at = text.find(separator);
  if (at == std::u16string::npos) {
    head = text;
    rest.clear();
    return;
  }
  // Copies first: `rest` may be `text`.
  std::u16string before = text.substr(0, at);
  std::u16string after = text.substr(at + 1);
  head.swap(before);
  rest.swap(after);
}

namespace {

// Full case folding: the same in every locale, unlike upper-casing (the Turkish dotted i).
std::u16string Fold(const std::u16string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const auto* source = reinterpret_cast<const UChar*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  // A first call without a buffer only measures, since folding can lengthen text: "Straße" has 6
  // units and "strasse" 7. ICU reports this as U_BUFFER_OVERFLOW_ERROR, which is expected here.
  int32_t needed = u_strFoldCase(nullptr, 0, source, length, U_FOLD_CASE_DEFAULT, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return text;
  std::u16string folded(static_cast<std::size_t>(needed), u'\0');
  // ICU functions return at once when the status passed in is a failure, so the overflow from
  // measuring has to be cleared.
  status = U_ZERO_ERROR;
  u_strFoldCase(reinterpret_cast<UChar*>(&folded[0]), needed, source, length, U_FOLD_CASE_DEFAULT, &status);
  // If folding fails, the text is used as it is, and the comparison becomes case-sensitive for it.
  return U_FAILURE(status) ? text : folded;
}

}  // namespace

// Identical strings skip the folding. Nothing is normalized, so a precomposed accented letter and
// the same letter with a combining accent stay different.
bool CICompare(const std::u16string& a, const std::u16string& b) {
  if (a == b) return true;
  return Fold(a) == Fold(b);
}

}  // namespace Registry
}  // namespace Common
