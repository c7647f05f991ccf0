/*
 * Implements ownership and naming for persistent objects. Components live in the QObject tree, so
 * owners and children are looked up there, while a collection keeps its own vector, which items
 * join in their constructor and leave in their destructor. Deleting an item is thus enough to
 * update its collection. Name paths are built by asking the owner in turn, so an item's path runs
 * through its collection up to the component.
 */
#include "framework/classes.h"

#include "framework/exceptions.h"

#include <QMetaProperty>

#include <algorithm>

std::string TPersistent::GetNamePath() const
{
    return ClassName();
}

TComponent::TComponent(TComponent* owner) : TPersistent(owner) {}

TComponent* TComponent::Owner() const
{
    // Null both without a parent and when the parent is not a TComponent.
    return qobject_cast<TComponent*>(parent());
}

std::vector<TComponent*> TComponent::Components() const
{
    std::vector<TComponent*> components;
    for (QObject* child : children()) {
        if (auto* component = qobject_cast<TComponent*>(child))
            components.push_back(component);
    }
    return components;
}

TComponent* TComponent::FindComponent(const std::string& name) const
{
    const QString wanted = QString::fromStdString(name);
    // Searches only direct children; of equal names, the one created first wins.
    for (TComponent* component : Components()) {
        if (component->objectName().compare(wanted, Qt::CaseInsensitive) == 0)
            return component;
    }
    return nullptr;
}

TCollectionItem::TCollectionItem(TCollection* collection) : m_collection(collection)
{
    m_collection->m_items.push_back(this);
}

TCollectionItem::~TCollectionItem()
{
    // Searched from the end: clearing a collection deletes its last item first.
    auto& items = m_collection->m_items;
    // A reverse iterator's base() points one past its element, hence the - 1.
    items.erase(std::find(items.rbegin(), items.rend(), this).base() - 1);
}

std::int32_t TCollectionItem::Index() const
{
    const auto& items = m_collection->m_items;
    return static_cast<std::int32_t>(std::find(items.begin(), items.end(), this) - items.begin());
}

TPersistent* TCollectionItem::GetOwner() const
{
    return m_collection;
}

std::string TCollectionItem::GetNamePath() const
{
    return m_collection->GetNamePath() + "[" + std::to_string(Index()) + "]";
}

TCollection::TCollection(const QMetaObject& itemClass) : m_itemClass(itemClass) {}

TCollection::~TCollection()
{
    Clear();
}

TCollectionItem* TCollection::Add()
{
    // The item's constructor has already put it in m_items, so nothing is appended here; without a
    // matching invokable constructor the result is null.
    QObject* item = m_itemClass.newInstance(Q_ARG(TCollection*, this));
    if (!item)
        throw EInvalidOperation(std::string("Cannot create an item of class ") +
                                m_itemClass.className());
    return static_cast<TCollectionItem*>(item);
}

TCollectionItem* TCollection::Items(std::int32_t index) const
{
    if (index < 0 || index >= Count())
        throw EListError(index);
    return m_items[static_cast<std::size_t>(index)];
}

void TCollection::Clear()
{
    // Each item's destructor takes it out of m_items, which is what ends the loop.
    while (!m_items.empty())
        delete m_items.back();
}

void TCollection::Delete(std::int32_t index)
{
    delete Items(index);
}

std::string TCollection::PropName() const
{
    const TPersistent* owner = GetOwner();
    if (!owner)
        return {};
    const QMetaObject* meta = owner->metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        // The owner's property is recognised by its value, the pointer to this collection.
        const QVariant value = meta->property(i).read(owner);
        if (value.metaType().flags() & QMetaType::PointerToQObject &&
            value.value<QObject*>() == this)
            return meta->property(i).name();
    }
    return {};
}

std::string TCollection::GetNamePath() const
{
    const TPersistent* owner = GetOwner();
    if (!owner)
        return ClassName();
    return owner->GetNamePath() + "." + PropName();
}
