/*
 * Keeps one optional record per item index, compares each new outcome with it, and turns the whole
 * list into JSON and back. Load builds the list, Update compares and stores an outcome, and Save
 * writes the list out. A record belongs to its item's words: Update drops it when other words
 * appear at that index, and Last ignores it. The Held and LastReported accessors go by index
 * alone, so they need Update to have run for the current item first. Validators relies on Last to
 * choose the pages that may be fetched conditionally.
 */
#include "cli/state.h"

#include "cli/output.h"
#include "framework/exceptions.h"
#include "framework/replacefile.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>
#include <stdexcept>

namespace cli {
namespace {

// Save writes this number under "skimlet-state" and Load accepts no other. A missing or
// non-numeric entry reads as 0 and is refused too.
constexpr int kFormat = 1;

std::optional<std::string> FromJson(const QJsonValue& value)
{
    // Text is a plain JSON string or an object whose "bytes" member is base64. Any other shape, an
    // absent key included, ends as nullopt, because toObject then yields an empty object.
    if (value.isString())
        return value.toString().toUtf8().toStdString();
    const QJsonValue base64 = value.toObject().value("bytes");
    if (!base64.isString())
        return std::nullopt;
    // Decoding stops at a bad character, so a damaged entry is refused instead of being read as
    // some other text.
    const auto decoded = QByteArray::fromBase64Encoding(base64.toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded.toStdString();
}

const char* KindName(Outcome::Kind kind)
{
    switch (kind) {
    case Outcome::Kind::Value:
        return "ok";
    case Outcome::Kind::Failed:
        return "error";
    case Outcome::Kind::Missing:
        return "missing";
    case Outcome::Kind::Nothing:
        break;
    }
    return "none";
}

std::optional<Outcome::Kind> KindOf(const QString& name)
{
    // Searches through KindName, so reading and writing share one set of words. A kind left out of
    // this list could be saved but not loaded again.
    for (const auto kind : {Outcome::Kind::Value, Outcome::Kind::Failed, Outcome::Kind::Missing,
                            Outcome::Kind::Nothing})
        if (name == KindName(kind))
            return kind;
    return std::nullopt;
}

std::optional<ItemState> ReadItem(const QJsonObject& object)
{
    ItemState item;
    const auto url = FromJson(object.value("url"));
    const auto first = FromJson(object.value("first"));
    const auto from = FromJson(object.value("from"));
    const auto to = FromJson(object.value("to"));
    const auto kind = KindOf(object.value("status").toString());
    // isDouble is tested because toInt alone would quietly turn an absent or non-numeric entry
    // into 0.
    if (!url || !first || !from || !to || !kind || !object.value("code").isDouble() ||
        !object.value("missed").isDouble())
        return std::nullopt;
    item.words = {*url, *first, *from, *to};
    item.kind = *kind;
    item.code = object.value("code").toInt();
    item.missed = object.value("missed").toInt();
    // Pairs each key with the member it fills. An absent key leaves the field empty, while a
    // malformed one refuses the whole item.
    for (auto [key, field] : {std::pair{"etag", &inet::Validators::etag},
                              std::pair{"lastModified", &inet::Validators::lastModified}}) {
        if (!object.contains(key))
            continue;
        const auto text = FromJson(object.value(key));
        if (!text)
            return std::nullopt;
        item.validators.*field = *text;
    }
    for (const QJsonValue condition : object.value("held").toArray()) {
        if (!condition.isString())
            return std::nullopt;
        item.held.push_back(condition.toString().toStdString());
    }
    // Not in the files of older versions.
    if (object.contains("last")) {
        if (!object.value("last").isDouble())
            return std::nullopt;
        item.last = object.value("last").toDouble();
    }
    // An item whose markers were never found has no value, so absence is accepted; a value that is
    // present but unreadable is not.
    if (object.contains("value")) {
        item.value = FromJson(object.value("value"));
        if (!item.value)
            return std::nullopt;
    }
    return item;
}

QJsonObject WriteItem(const ItemState& item)
{
    QJsonObject object{{"url", JsonValue(item.words.url)},
                       {"first", JsonValue(item.words.first)},
                       {"from", JsonValue(item.words.from)},
                       {"to", JsonValue(item.words.to)},
                       {"status", KindName(item.kind)},
                       {"code", item.code},
                       {"missed", item.missed}};
    // Tests that a value exists, not that it has any characters: an empty text that was found is
    // still written.
    if (item.value)
        object.insert("value", JsonValue(*item.value));
    if (!item.validators.etag.empty())
        object.insert("etag", JsonValue(item.validators.etag));
    if (!item.validators.lastModified.empty())
        object.insert("lastModified", JsonValue(item.validators.lastModified));
    if (!item.held.empty()) {
        QJsonArray held;
        for (const std::string& condition : item.held)
            held.append(QString::fromStdString(condition));
        object.insert("held", held);
    }
    if (item.last)
        object.insert("last", *item.last);
    return object;
}

} // namespace

State State::Load(const QString& fileName)
{
    State state;
    QFile file(fileName);
    if (!file.exists())
        return state;
    const std::string name = fileName.toStdString();
    if (!file.open(QIODevice::ReadOnly))
        throw UsageError{name + ": cannot read: " + file.errorString().toStdString()};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        throw UsageError{name + ": not JSON: " + error.errorString().toStdString() +
                         "; the file is left as it is"};
    // A root that is not an object becomes an empty one here, which the next test refuses.
    const QJsonObject root = document.object();
    if (root.value("skimlet-state").toInt() != kFormat || !root.value("items").isArray())
        throw UsageError{name + ": not a skimlet state file; the file is left as it is"};
    for (const QJsonValue entry : root.value("items").toArray()) {
        // A null keeps its place so that later items keep their index: in [null, {...}] the record
        // belongs to item 1.
        if (entry.isNull()) {
            state.m_items.emplace_back();
            continue;
        }
        auto item = ReadItem(entry.toObject());
        // Each entry before this one added a slot, nulls included, so the size is the index of the
        // bad entry.
        if (!item)
            throw UsageError{name + ": item " + std::to_string(state.m_items.size()) +
                             " is not a skimlet state; the file is left as it is"};
        state.m_items.push_back(std::move(item));
    }
    return state;
}

void State::Save(const QString& fileName) const
{
    QJsonArray items;
    for (const auto& item : m_items)
        items.append(item ? QJsonValue(WriteItem(*item)) : QJsonValue());
    const QJsonObject root{{"skimlet-state", kFormat}, {"items", items}};
    const QByteArray content = QJsonDocument(root).toJson(QJsonDocument::Indented);
    try {
        framework::ReplaceFile(QFile::encodeName(fileName).toStdString(),
                               {content.constData(), static_cast<std::size_t>(content.size())});
    } catch (const EInOutError& error) {
        throw std::runtime_error(fileName.toStdString() +
                                 ": cannot write: " + std::strerror(error.ErrorCode()));
    }
}

std::optional<Outcome> State::Last(std::size_t index, const ItemWords& words) const
{
    if (index >= m_items.size() || !m_items[index] || m_items[index]->words != words ||
        m_items[index]->kind == Outcome::Kind::Nothing)
        return std::nullopt;
    const ItemState& item = *m_items[index];
    Outcome outcome;
    outcome.kind = item.kind;
    outcome.code = item.code;
    if (item.kind == Outcome::Kind::Value)
        outcome.value = item.value.value_or("");
    return outcome;
}

inet::ValidatorTable State::Validators(const std::vector<ItemWords>& items) const
{
    inet::ValidatorTable table;
    std::vector<std::string> unknown; // pages of items without a last outcome
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string key = inet::ValidatorKey(items[i].url);
        if (!Last(i, items[i])) {
            unknown.push_back(key);
            continue;
        }
        const inet::Validators& validators = m_items[i]->validators;
        if (!validators.etag.empty() || !validators.lastModified.empty())
            table[key] = validators;
    }
    // Erased after the loop so that item order does not matter: if items 0 and 1 share a page and
    // only item 1 has an outcome, item 1 adds the key and it is removed here.
    for (const std::string& key : unknown)
        table.erase(key);
    return table;
}

Change State::Update(std::size_t index, const ItemWords& words, const Outcome& outcome,
                     const std::optional<inet::Validators>& validators)
{
    // The list grows to fit the index: a first call with index 2 makes three slots, and 0 and 1
    // stay empty until their own outcomes arrive.
    if (m_items.size() <= index)
        m_items.resize(index + 1);
    std::optional<ItemState>& slot = m_items[index];
    if (slot && slot->words != words)
        slot.reset();
    Change change;
    change.old = slot ? slot->value : std::nullopt;
    // The slot may have been reset just above, so new words at this index drop the old record even
    // when there was no page.
    if (outcome.kind == Outcome::Kind::Nothing)
        return change; // no page: nothing learnt
    ItemState fresh;
    fresh.words = words;
    // Works on a copy of the record, so held, last and whatever this kind of outcome does not set
    // carry over.
    ItemState item = slot.value_or(fresh);
    switch (outcome.kind) {
    case Outcome::Kind::Value:
        // item.kind is still the previous kind until after the switch, and the comparisons depend
        // on that. For 12, a failure, then 12 again, the third run differs although the value is
        // the same.
        change.differs = !slot || item.kind != outcome.kind || item.value != outcome.value;
        item.value = outcome.value;
        item.missed = 0;
        break;
    case Outcome::Kind::Failed:
        change.differs = !slot || item.kind != outcome.kind || item.code != outcome.code;
        item.code = outcome.code;
        break;
    case Outcome::Kind::Missing:
        // A failure leaves missed alone. Value, failed, missing, missing gives 0, 0, 1, 2, and
        // only the first missing sets markersLost.
        change.markersLost = slot && item.value && item.missed == 0;
        change.differs = !slot || item.kind != outcome.kind;
        ++item.missed;
        break;
    case Outcome::Kind::Nothing:
        break;
    }
    item.kind = outcome.kind;
    // No validators keeps the stored ones; a set with empty fields replaces them.
    if (validators)
        item.validators = *validators;
    slot = std::move(item);
    return change;
}

std::vector<std::string> State::Held(std::size_t index) const
{
    if (index >= m_items.size() || !m_items[index])
        return {};
    return m_items[index]->held;
}

void State::SetHeld(std::size_t index, std::vector<std::string> held)
{
    // Does nothing without a record. Stages::Judge calls this after Update has stored a value, so
    // the slot exists by then.
    if (index < m_items.size() && m_items[index])
        m_items[index]->held = std::move(held);
}

std::optional<double> State::LastReported(std::size_t index) const
{
    // None tells Stages::Judge that there is no base yet, and it then takes the current number as
    // one.
    if (index >= m_items.size() || !m_items[index])
        return std::nullopt;
    return m_items[index]->last;
}

void State::SetLastReported(std::size_t index, double number)
{
    if (index < m_items.size() && m_items[index])
        m_items[index]->last = number;
}

} // namespace cli
