/*
 * Turns a JSON design into live components and back, using Qt's property tables instead of code
 * for each class. Reading goes from ParseDesign to a Reader, which sets the root's properties,
 * creates the children and then tells them all that loading is done; values are converted by
 * property type, and nested objects and collections recurse. Writing walks the same tables the
 * other way, so a JSON form added on one side needs its counterpart on the other. Errors found
 * here carry a path built up on the way down and end the read; whatever was set or created before
 * stays.
 */
#include "framework/design.h"

#include "framework/events.h"
#include "framework/exceptions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QStringList>

#include <cmath>
#include <limits>
#include <string>

namespace framework {
namespace {

[[noreturn]] void Fail(const std::string& where, const std::string& what)
{
    throw EReadError(where + ": " + what);
}

std::string Describe(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return "null";
    case QJsonValue::Bool:
        return "true/false";
    case QJsonValue::Double:
        return "a number";
    case QJsonValue::String:
        return "text";
    case QJsonValue::Array:
        return "a list";
    case QJsonValue::Object:
        return "an object";
    // An absent key yields Undefined, which the message calls "nothing".
    case QJsonValue::Undefined:
        break;
    }
    return "nothing";
}

// Being noreturn, this can end a function that has a result to return, as in TextFromJson.
[[noreturn]] void WrongType(const std::string& where, const char* expected, const QJsonValue& value)
{
    Fail(where, std::string("expected ") + expected + ", got " + Describe(value));
}

// A type counts as an event when Qt can convert it to TMethodRef and back; reading needs one
// direction, writing the other.
bool IsEvent(QMetaType type)
{
    return QMetaType::canConvert(QMetaType::fromType<TMethodRef>(), type) &&
           QMetaType::canConvert(type, QMetaType::fromType<TMethodRef>());
}

QJsonValue TextToJson(const std::string& text)
{
    const QByteArray bytes = QByteArray::fromStdString(text);
    const QString string = QString::fromUtf8(bytes);
    // Bytes that are not UTF-8 decode to replacement characters and do not come back the same. A
    // lone byte E9 fails this test and is stored as {"bytes": "6Q=="}.
    if (string.toUtf8() == bytes)
        return string;
    return QJsonObject{{"bytes", QString::fromLatin1(bytes.toBase64())}};
}

std::string TextFromJson(const QJsonValue& value, const std::string& where)
{
    if (value.isString())
        return value.toString().toStdString();
    const QJsonObject object = value.toObject();
    // Exactly the form TextToJson writes: one key, "bytes", holding a string. Any other object is
    // a type error.
    if (object.size() == 1 && object.value("bytes").isString()) {
        const auto decoded = QByteArray::fromBase64Encoding(
            object.value("bytes").toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            Fail(where, "\"bytes\" is not valid base64");
        return decoded.decoded.toStdString();
    }
    WrongType(where, "text", value);
}

QVariant IntegerFromJson(const QJsonValue& value, QMetaType type, const std::string& where)
{
    const double number = value.toDouble();
    if (!value.isDouble() || std::trunc(number) != number)
        WrongType(where, "a whole number", value);
    // Range first: casting a double beyond qlonglong (1e300) is undefined.
    if (std::abs(number) > 9.0e15)
        Fail(where, "number out of range");
    // The limit above lies just below 2^53, so the double holds its whole number exactly and the
    // cast loses nothing.
    QVariant result(static_cast<qlonglong>(number));
    // A conversion to a narrower type may succeed and still wrap: 70000 in 16 bits reads back as
    // 4464. Comparing with the original number catches that.
    if (!result.convert(type) || result.toLongLong() != static_cast<qlonglong>(number))
        Fail(where, "number out of range");
    return result;
}

// A flag type takes a list of keys or a single key as text; other enums take only text. The result
// is the plain int, which the property write turns into the enum.
QVariant EnumFromJson(const QMetaEnum& enumerator, const QJsonValue& value,
                      const std::string& where)
{
    bool ok = false;
    int result = 0;
    if (enumerator.isFlag() && value.isArray()) {
        QStringList keys;
        for (const QJsonValue& key : value.toArray())
            keys << key.toString();
        // An empty list means no flags, value 0, and needs no lookup.
        ok = keys.isEmpty();
        if (!ok)
            result = enumerator.keysToValue(keys.join('|').toLatin1(), &ok);
    } else if (value.isString()) {
        result = enumerator.keyToValue(value.toString().toLatin1(), &ok);
    }
    if (!ok)
        Fail(where, "not a value of " + std::string(enumerator.name()));
    return result;
}

// Reads one design into one root. The root is also the owner of every component created and the
// object whose methods serve as event handlers, so it is kept for the whole read.
class Reader
{
public:
    Reader(TComponent* root, const std::vector<const QMetaObject*>& classes)
        : m_root(root), m_classes(classes)
    {}

    // The order matters: keys and class are checked before anything is changed, the name is set
    // before paths are built from it, and the root's own properties are set before its children
    // exist.
    void ReadRoot(const QJsonObject& design)
    {
        // Every message names a place: an unnamed root is "design".
        const QString name = design.value("name").toString();
        const std::string where = name.isEmpty() ? "design" : name.toStdString();
        m_where = where;
        CheckKeys(design, where);
        const QString className = design.value("class").toString();
        // The design may name the root's class or any of its base classes, so a design of a base
        // can be read into a subclass.
        if (!m_root->inherits(className.toLatin1()))
            Fail(where, "a design of class \"" + className.toStdString() +
                            "\" cannot be read into a " + m_root->ClassName());
        if (design.contains("name"))
            m_root->SetName(design.value("name").toString().toStdString());
        ReadProperties(m_root, design.value("properties"), m_root->GetNamePath());

        std::vector<TComponent*> created;
        for (const QJsonValue& child : design.value("components").toArray())
            created.push_back(ReadChild(child));
        // Loaded waits until all components exist and have their properties, so that it can look
        // at siblings; the root comes last and finds its children loaded.
        for (TComponent* component : created)
            component->Loaded();
        m_root->Loaded();
    }

private:
    // Refuses unknown keys, so a misspelled one is reported instead of ignored. Only "class" is
    // required; the other keys are checked for type only when present, and "name" not at all.
    static void CheckKeys(const QJsonObject& design, const std::string& where)
    {
        for (auto it = design.begin(); it != design.end(); ++it) {
            if (it.key() != "class" && it.key() != "name" && it.key() != "properties" &&
                it.key() != "components")
                Fail(where, "unknown key \"" + it.key().toStdString() + "\"");
        }
        if (!design.value("class").isString())
            Fail(where, "\"class\" must be the name of a class");
        if (design.contains("components") && !design.value("components").isArray())
            Fail(where, "\"components\" must be a list");
        if (design.contains("properties") && !design.value("properties").isObject())
            WrongType(where, "an object of properties", design.value("properties"));
    }

    TComponent* ReadChild(const QJsonValue& value)
    {
        if (!value.isObject())
            WrongType(m_where, "a component object", value);
        const QJsonObject design = value.toObject();
        const std::string name = design.value("name").toString().toStdString();
        // The component does not exist yet, so its path is put together by hand, with "?" for a
        // missing name.
        const std::string where = m_root->GetNamePath() + "." + (name.empty() ? "?" : name);
        CheckKeys(design, where);
        if (design.contains("components"))
            Fail(where, "only the root component owns components");
        const QByteArray className = design.value("class").toString().toLatin1();

        const QMetaObject* meta = nullptr;
        // Here the class name must match exactly, unlike the root's: it decides what is created.
        for (const QMetaObject* candidate : m_classes) {
            if (className == candidate->className())
                meta = candidate;
        }
        if (!meta)
            Fail(where, "class \"" + className.toStdString() + "\" is not available here");

        // The class needs a Q_INVOKABLE constructor taking a TComponent*. The root becomes the
        // owner at once, so a component whose properties then fail to read is still destroyed with
        // the root.
        auto* component = qobject_cast<TComponent*>(meta->newInstance(Q_ARG(TComponent*, m_root)));
        if (!component)
            Fail(where, "cannot create a " + className.toStdString());
        component->SetName(name);
        ReadProperties(component, design.value("properties"), component->GetNamePath());

        // The root's field of that name, if it has one, refers to the new component.
        const int field = m_root->metaObject()->indexOfProperty(name.c_str());
        // The index is -1 when the root has no such property; the component is then reachable only
        // through the root's list of components.
        if (field >= 0)
            m_root->metaObject()->property(field).write(m_root, QVariant::fromValue(component));
        return component;
    }

    // `path` names the object in messages; passed down, since an item's own
    // path costs a search of its collection.
    void ReadProperties(TPersistent* object, const QJsonValue& value, const std::string& path)
    {
        if (value.isUndefined())
            return;
        if (!value.isObject())
            WrongType(path, "an object of properties", value);
        const QJsonObject properties = value.toObject();
        const QMetaObject* meta = object->metaObject();
        // All keys are checked before the first property is set. An unknown name has index -1, and
        // QObject's own objectName lies below the count too, so both are refused; a name is set
        // with the design's "name" key.
        for (auto it = properties.begin(); it != properties.end(); ++it) {
            if (meta->indexOfProperty(it.key().toLatin1()) <
                QObject::staticMetaObject.propertyCount())
                Fail(path + "." + it.key().toStdString(), "unknown property");
        }
        // In published order, not the object's (sorted) key order: a property
        // may undo one set before it, as a grid's DefaultColWidth its ColWidths.
        for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            const auto it = properties.find(QLatin1String(property.name()));
            if (it == properties.end() || meta->indexOfProperty(property.name()) != i)
                continue; // absent, or hidden by a property of that name in a subclass
            ReadProperty(object, property, it.value(), path + "." + property.name());
        }
    }

    // Picks the JSON form by the property's type, converts the value and hands it to the setter.
    // The tests run from special to general, and the last branch leaves the conversion to Qt.
    void ReadProperty(TPersistent* object, const QMetaProperty& property, const QJsonValue& value,
                      const std::string& where)
    {
        const QMetaType type = property.metaType();
        QVariant result;
        // A nested object belongs to its holder: it is filled in place, and the property itself is
        // never written.
        if (type.flags() & QMetaType::PointerToQObject) {
            ReadNested(property.read(object).value<QObject*>(), value, where);
            return;
        }
        if (property.isEnumType()) {
            result = EnumFromJson(property.enumerator(), value, where);
        } else if (type == QMetaType::fromType<std::string>()) {
            result = QVariant::fromValue(TextFromJson(value, where));
        } else if (type == QMetaType::fromType<QString>()) {
            if (!value.isString())
                WrongType(where, "text", value);
            result = value.toString();
        } else if (type == QMetaType::fromType<bool>()) {
            if (!value.isBool())
                WrongType(where, "true or false", value);
            // Enums that Qt has no key names for fall through to the next branch and are read as
            // numbers.
            result = value.toBool();
        } else if (type.flags() & QMetaType::IsEnumeration || type.id() == QMetaType::Int ||
                   type.id() == QMetaType::UInt || type.id() == QMetaType::LongLong ||
                   type.id() == QMetaType::ULongLong || type.id() == QMetaType::Short ||
                   type.id() == QMetaType::UShort) {
            result = IntegerFromJson(value, type, where);
        } else if (IsEvent(type)) {
            if (!value.isString())
                WrongType(where, "the name of a handler", value);
            // Handlers are looked up on the root, even for an event of a child or of a
            // collection's item.
            result = QVariant::fromValue(TMethodRef{m_root, value.toString().toLatin1()});
            // After the conversion the event is turned back into a TMethodRef; one without a
            // target means that the name was not bound to a method.
            if (!result.convert(type) || !result.value<TMethodRef>().target)
                Fail(where, "\"" + value.toString().toStdString() + "\" is not a handler of " +
                                m_root->ClassName() + " with the parameters of this event");
        } else {
            result = value.toVariant();
            if (!result.convert(type))
                Fail(where, "a value of type " + std::string(type.name()) + " was expected");
        }
        // Stays false for a property without a setter and for a value Qt will not write; both end
        // in the message below.
        bool written = false;
        try {
            written = property.isWritable() && property.write(object, result);
        } catch (const Exception& error) {
            // A value the setter refuses is a design that does not fit.
            Fail(where, error.Message());
        }
        if (!written)
            Fail(where, "cannot be set");
    }

    // A collection takes a list, any other persistent object an object of properties. A null
    // pointer passes neither cast and ends in the failure at the bottom.
    void ReadNested(QObject* nested, const QJsonValue& value, const std::string& where)
    {
        if (auto* collection = qobject_cast<TCollection*>(nested)) {
            if (!value.isArray())
                WrongType(where, "a list of items", value);
            for (const QJsonValue& item : value.toArray()) {
                // Items are added after those already there; the collection is not cleared first.
                // The new item is the last, so Count() - 1 is its index in the path.
                TCollectionItem* added = collection->Add();
                ReadProperties(added, item,
                               where + "[" + std::to_string(collection->Count() - 1) + "]");
            }
            return;
        }
        if (auto* persistent = qobject_cast<TPersistent*>(nested)) {
            ReadProperties(persistent, value, where);
            return;
        }
        Fail(where, "cannot be read from a design");
    }

    TComponent* m_root;
    // A reference to the caller's list, which must outlive the Reader.
    const std::vector<const QMetaObject*>& m_classes;
    std::string m_where; // the root in messages
};

// A class states a property's default with Q_CLASSINFO("default:NAME", JSON);
// a property at its default is left out of a design, so that designs written
// before the property existed stay as they were.
bool IsDefault(const QMetaObject* meta, const QMetaProperty& property, const QJsonValue& json)
{
    // Qt searches class infos from the subclass up, so a subclass can state another default for an
    // inherited property.
    const int info = meta->indexOfClassInfo(QByteArray("default:") + property.name());
    if (info < 0)
        return false;
    // A JSON document must be a list or an object, so the stated default is wrapped in brackets: 5
    // is parsed as [5] and its only element compared. Text that does not parse counts as no
    // default, and the property is written.
    const QJsonDocument stated =
        QJsonDocument::fromJson(QByteArray("[") + meta->classInfo(info).value() + "]");
    return stated.isArray() && stated.array().size() == 1 && stated.array().at(0) == json;
}

// The counterpart of ReadProperties. It starts after QObject's own properties, since the name is
// stored beside the properties, and calls itself for nested objects and items.
QJsonObject WriteProperties(const TPersistent* object)
{
    QJsonObject properties;
    const QMetaObject* meta = object->metaObject();
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        // Properties declared STORED false are left out.
        if (!property.isStored())
            continue;
        const QMetaType type = property.metaType();
        const QVariant value = property.read(object);
        // Starts as null, and null means "leave out" below. It stays so for an unset event and for
        // a nested pointer that is null or not a TPersistent.
        QJsonValue json;
        if (type.flags() & QMetaType::PointerToQObject) {
            QObject* nested = value.value<QObject*>();
            if (auto* collection = qobject_cast<const TCollection*>(nested)) {
                QJsonArray items;
                for (std::int32_t k = 0; k < collection->Count(); ++k)
                    items.append(WriteProperties(collection->Items(k)));
                json = items;
            } else if (auto* persistent = qobject_cast<const TPersistent*>(nested)) {
                json = WriteProperties(persistent);
            }
        } else if (property.isEnumType()) {
            const QMetaEnum enumerator = property.enumerator();
            if (enumerator.isFlag()) {
                const QByteArray keys = enumerator.valueToKeys(value.toInt());
                // Qt joins the keys with '|', so "A|B" becomes ["A", "B"]. Splitting empty text
                // would give a list with one empty key, hence the separate case for no flags.
                json = QJsonArray::fromStringList(keys.isEmpty() ? QStringList()
                                                                 : QString(keys).split('|'));
            } else {
                json = QString::fromLatin1(enumerator.valueToKey(value.toInt()));
            }
        } else if (type == QMetaType::fromType<std::string>()) {
            json = TextToJson(value.value<std::string>());
        } else if (IsEvent(type)) {
            // Only the handler's name is stored; reading looks it up again on the root.
            const QByteArray handler = value.value<TMethodRef>().name;
            if (!handler.isEmpty())
                json = QString::fromLatin1(handler);
        } else {
            json = QJsonValue::fromVariant(value);
        }
        // The default is compared in JSON form, after the conversion, so an enum's default has to
        // be stated as its key. An empty list or object is not null and is written unless it is
        // the stated default.
        if (!json.isUndefined() && !json.isNull() && !IsDefault(meta, property, json))
            properties.insert(QString::fromLatin1(property.name()), json);
    }
    return properties;
}

} // namespace

QJsonObject ParseDesign(const QByteArray& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        throw EReadError("not JSON: " + error.errorString().toStdString() + " at offset " +
                         std::to_string(error.offset));
    // A list at the top is valid JSON and passes the parser, so it has to be refused here.
    if (!document.isObject())
        throw EReadError("not a design: the JSON text is not an object");
    return document.object();
}

void ReadComponent(const QJsonObject& design, TComponent* root,
                   const std::vector<const QMetaObject*>& classes)
{
    // The Reader lives only for this call, so its reference to classes stays valid.
    Reader(root, classes).ReadRoot(design);
}

// Writes what ReadRoot accepts. Class names come from the meta-object, so they are those of the
// actual classes, and "properties" is present even when empty.
QJsonObject WriteComponent(const TComponent* root)
{
    QJsonObject design{{"class", QString::fromLatin1(root->metaObject()->className())}};
    if (!root->Name().empty())
        design.insert("name", QString::fromStdString(root->Name()));
    design.insert("properties", WriteProperties(root));
    QJsonArray components;
    // Only components the root owns directly are written, without any they own themselves;
    // ReadChild likewise refuses a "components" key in a child. Creation order is kept, so reading
    // creates them in the same order.
    for (const TComponent* component : root->Components()) {
        QJsonObject child{{"class", QString::fromLatin1(component->metaObject()->className())}};
        child.insert("name", QString::fromStdString(component->Name()));
        child.insert("properties", WriteProperties(component));
        components.append(child);
    }
    if (!components.isEmpty())
        design.insert("components", components);
    return design;
}

} // namespace framework
