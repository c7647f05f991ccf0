// The framework's object model on QObject: persistent objects, components
// owned by components, and collections that own their items.
//
// Published properties are Q_PROPERTYs of the T-classes; a stored design
// (design.h) reads and writes them through Qt's meta-object system.
#pragma once

#include <QObject>

#include <cstdint>
#include <string>
#include <vector>

class TObject : public QObject
{
    Q_OBJECT
public:
    explicit TObject(QObject* parent = nullptr) : QObject(parent) {}
    std::string ClassName() const { return metaObject()->className(); }
};

class TPersistent : public TObject
{
    Q_OBJECT
public:
    using TObject::TObject;

    // The object this one belongs to, for naming and design tools; none by default.
    virtual TPersistent* GetOwner() const { return nullptr; }
    // A dotted path that names the object from its top component, e.g. "Skimlet1.Data[0]".
    virtual std::string GetNamePath() const;
};

// A named component. Its owner destroys it (it is the QObject parent).
class TComponent : public TPersistent
{
    Q_OBJECT
    Q_PROPERTY(std::int32_t Tag READ Tag WRITE SetTag)
    // Where a design tool shows the component; no effect at run time. Controls
    // replace both with their place in the window.
    Q_PROPERTY(std::int32_t Left READ DesignLeft WRITE SetDesignLeft)
    Q_PROPERTY(std::int32_t Top READ DesignTop WRITE SetDesignTop)
public:
    Q_INVOKABLE explicit TComponent(TComponent* owner);

    TComponent* Owner() const;
    std::string Name() const { return objectName().toStdString(); }
    void SetName(const std::string& name) { setObjectName(QString::fromStdString(name)); }
    std::int32_t Tag() const { return m_tag; }
    void SetTag(std::int32_t tag) { m_tag = tag; }
    std::int32_t DesignLeft() const { return m_designLeft; }
    void SetDesignLeft(std::int32_t left) { m_designLeft = left; }
    std::int32_t DesignTop() const { return m_designTop; }
    void SetDesignTop(std::int32_t top) { m_designTop = top; }

    // The components this one owns, in order of creation.
    std::vector<TComponent*> Components() const;
    TComponent* FindComponent(const std::string& name) const;

    TPersistent* GetOwner() const override { return Owner(); }
    std::string GetNamePath() const override { return Name(); }

    // Called once a stored design has set all of this component's properties.
    virtual void Loaded() {}

private:
    std::int32_t m_tag = 0;
    std::int32_t m_designLeft = 0;
    std::int32_t m_designTop = 0;
};

class TCollection;

// An item of a collection. It adds itself at the end of its collection when
// created and removes itself when destroyed.
class TCollectionItem : public TPersistent
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit TCollectionItem(TCollection* collection);
    ~TCollectionItem() override;

    TCollection* Collection() const { return m_collection; }
    std::int32_t Index() const;
    virtual std::string DisplayName() const { return ClassName(); }

    TPersistent* GetOwner() const override;
    std::string GetNamePath() const override;

private:
    TCollection* m_collection;
};

// An ordered list of items of one class. It creates, owns and destroys them.
class TCollection : public TPersistent
{
    Q_OBJECT
public:
    // itemClass must have a Q_INVOKABLE constructor taking a TCollection*.
    explicit TCollection(const QMetaObject& itemClass);
    ~TCollection() override;

    const QMetaObject& ItemClass() const { return m_itemClass; }
    TCollectionItem* Add();
    std::int32_t Count() const { return static_cast<std::int32_t>(m_items.size()); }
    // Raises EListError for an index outside 0 to Count() - 1.
    TCollectionItem* Items(std::int32_t index) const;
    void Clear();
    void Delete(std::int32_t index);

    // The name of the owner's property that holds this collection, e.g. "Data".
    std::string PropName() const;
    std::string GetNamePath() const override;

private:
    friend class TCollectionItem;

    const QMetaObject& m_itemClass;
    std::vector<TCollectionItem*> m_items;
};
