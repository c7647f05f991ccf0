// The framework layer: collections, stored designs, the memory stream.
#include "framework/design.h"
#include "framework/exceptions.h"
#include "framework/memorystream.h"
#include "skimlet/skimlet.h"
#include "support/workdir.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <filesystem>
#include <memory>

namespace {

// A root with handlers that a design can bind by name.
class THost : public TComponent
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit THost(TComponent* owner) : TComponent(owner) {}

    // Q_INVOKABLE puts the method in the meta-object, which is what lets a handler be found from
    // its name as text. The parameter types and their order are part of what has to match.
    Q_INVOKABLE void Skimlet1Data(TObject* sender, std::int32_t iItem, std::string data)
    {
        got = {sender, iItem, std::move(data)};
    }
    // Empty because the event test only binds it by name and never fires OnCollectError.
    Q_INVOKABLE void Skimlet1CollectError(TObject*, std::int32_t, std::int32_t) {}
    // Lacks the third parameter that Skimlet1Data has. The HandlerOfOtherShape case names it for
    // OnData and expects a refusal although the name exists.
    Q_INVOKABLE void WrongShape(TObject*, std::int32_t) {}

    // The starting values differ from what the event test sends (a real sender, item 3, four
    // bytes), so a handler that was never called cannot pass for one that was.
    struct
    {
        TObject* sender = nullptr;
        std::int32_t iItem = -1;
        std::string data;
    } got;
};

// The classes a design may ask to have created. THost is not needed here because the tests pass in
// a root that already exists, and TThread is absent, which the ClassNotAvailable case relies on.
const std::vector<const QMetaObject*> kClasses = {&TSkimlet::staticMetaObject};

// Parsing can throw EReadError itself, so BadDesignTest calls this inside its try block. A
// mistyped case then fails on the message comparison.
QJsonObject Design(const char* json)
{
    return framework::ParseDesign(QByteArray(json));
}

TEST(CollectionTest, ItemsAreOwnedOrderedAndBoundsChecked)
{
    TSkimlet collector(nullptr);
    collector.SetName("Skimlet1");
    TSkimletCollection* data = collector.Data();
    EXPECT_EQ(data->Collector(), &collector);
    EXPECT_EQ(data->Count(), 0);
    try {
        data->Items(0);
        FAIL() << "no exception for an empty collection";
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (0)");
    }

    TSkimletItem* first = data->Add();
    TSkimletItem* second = data->Add();
    EXPECT_EQ(data->Items(data->Count() - 1), second);
    EXPECT_EQ(second->Index(), 1);
    // The path joins the component's name, the property and the position, the same form that read
    // errors use, as in S.Data[0].URL.
    EXPECT_EQ(second->GetNamePath(), "Skimlet1.Data[1]");
    EXPECT_EQ(second->DisplayName(), "");
    second->SetURL("http://a.test/");
    EXPECT_EQ(second->DisplayName(), "http://a.test/");
    // With two items the valid indexes are 0 and 1, so 2 and -1 are the nearest wrong ones on each
    // side.
    EXPECT_THROW(data->Items(2), EListError);
    EXPECT_THROW(data->Items(-1), EListError);

    delete first; // an item removes itself
    EXPECT_EQ(data->Count(), 1);
    // The index is the current position: removing the first item moves this one from 1 to 0, so an
    // index kept across a removal goes stale.
    EXPECT_EQ(second->Index(), 0);
    data->Delete(0);
    EXPECT_EQ(data->Count(), 0);
}

TEST(CollectionTest, NewCollectorAndItemStartEmpty)
{
    TComponent owner(nullptr);
    auto* collector = new TSkimlet(&owner); // owned: destroyed with owner
    EXPECT_EQ(collector->Owner(), &owner);
    EXPECT_TRUE(collector->Proxy().empty());
    EXPECT_TRUE(collector->ProxyUserID().empty());
    EXPECT_TRUE(collector->ProxyPassword().empty());
    EXPECT_FALSE(collector->OnProgress() || collector->OnData() || collector->OnCollectDone() ||
                 collector->OnCollectError());
    TSkimletItem* item = collector->Data()->Add();
    EXPECT_TRUE(item->URL().empty() && item->ScanFirst().empty() && item->ScanFrom().empty() &&
                item->ScanTo().empty() && item->Value().empty());
}

TEST(DesignTest, SavedDesignHoldsNoPasswordAndReadsBackInOrder)
{
    TSkimlet original(nullptr);
    original.SetName("Skimlet1");
    original.SetProxy("proxy.test:3128");
    original.SetProxyUserID("me");
    original.SetProxyPassword("secret");
    // The length is given because a string built from the bare literal would end at the zero byte.
    // The five bytes are ff, 00, <, b and >.
    const std::string binary("\xff\x00<b>", 5); // neither UTF-8 nor free of zeros
    // Four different symbols make the URLs differ, so items read back in the wrong order fail the
    // comparison below.
    for (const char* symbol : {"INTL", "INPR", "MSFT", "DELL"}) {
        TSkimletItem* item = original.Data()->Add();
        item->SetURL(std::string("http://quotes.test/q?Symbol=") + symbol);
        item->SetScanFirst("<TD>Last</TD>");
        item->SetScanFrom(binary);
        item->SetScanTo("</TD>");
    }

    const QJsonObject design = framework::WriteComponent(&original);
    // Going through text, not just the JSON object, also puts the binary marker through encoding
    // and parsing.
    const QByteArray text = QJsonDocument(design).toJson();
    EXPECT_FALSE(text.contains("secret"));
    // The property name must be missing too: an empty ProxyPassword entry would pass the check for
    // the value alone.
    EXPECT_FALSE(text.contains("ProxyPassword"));

    TSkimlet copy(nullptr);
    framework::ReadComponent(framework::ParseDesign(text), &copy);
    EXPECT_EQ(copy.Name(), "Skimlet1");
    EXPECT_EQ(copy.Proxy(), "proxy.test:3128");
    EXPECT_EQ(copy.ProxyUserID(), "me");
    EXPECT_EQ(copy.ProxyPassword(), "");
    // An ASSERT, because with fewer items the loop's Items(i) would throw instead of reporting the
    // count.
    ASSERT_EQ(copy.Data()->Count(), 4);
    for (std::int32_t i = 0; i < 4; ++i) {
        const TSkimletItem* a = original.Data()->Items(i);
        const TSkimletItem* b = copy.Data()->Items(i);
        EXPECT_EQ(b->URL(), a->URL());
        EXPECT_EQ(b->ScanFirst(), a->ScanFirst());
        EXPECT_EQ(b->ScanFrom(), binary);
        EXPECT_EQ(b->ScanTo(), a->ScanTo());
        EXPECT_EQ(b->Value(), "");
    }
}

// Reading and writing differ on purpose: the password is never written, yet a design that holds
// one still sets it.
TEST(DesignTest, StoredPasswordIsStillRead)
{
    TSkimlet collector(nullptr);
    framework::ReadComponent(
        Design(R"({"class": "TSkimlet", "properties": {"ProxyPassword": "pw"}})"), &collector);
    EXPECT_EQ(collector.ProxyPassword(), "pw");
}

TEST(DesignTest, ComponentsAreCreatedAndEventsBoundByName)
{
    THost host(nullptr);
    framework::ReadComponent(Design(R"({
        "class": "THost", "name": "Form1",
        "components": [{"class": "TSkimlet", "name": "Skimlet1",
                        "properties": {"Data": [{"URL": "http://a.test/"}],
                                       "OnData": "Skimlet1Data",
                                       "OnCollectError": "Skimlet1CollectError"}}]})"),
                             &host, kClasses);
    // The cast gives null for a component of another class as well, and the ASSERT stops the test
    // before the pointer is used.
    auto* collector = qobject_cast<TSkimlet*>(host.FindComponent("Skimlet1"));
    ASSERT_NE(collector, nullptr);
    EXPECT_EQ(collector->Owner(), &host);
    ASSERT_TRUE(collector->OnData());
    // The text is 1, a zero byte, a space and 2. The explicit length carries it past the zero, and
    // the handler must receive all four bytes.
    collector->OnData()(collector, 3, std::string("1\0 2", 4));
    EXPECT_EQ(host.got.sender, collector);
    EXPECT_EQ(host.got.iItem, 3);
    EXPECT_EQ(host.got.data, std::string("1\0 2", 4));

    // Written back, the events keep their handler names.
    const QJsonObject saved = framework::WriteComponent(&host);
    // Qt's JSON getters return empty values for a wrong path instead of failing. The OnData check
    // below therefore also proves that this path was right, without which the OnProgress check
    // would pass on an empty object.
    const QJsonObject props =
        saved.value("components").toArray().at(0).toObject().value("properties").toObject();
    EXPECT_EQ(props.value("OnData").toString(), "Skimlet1Data");
    EXPECT_FALSE(props.contains("OnProgress"));
}

// The name becomes the suffix of the test's name, so it must be unique and hold only characters
// GoogleTest accepts there.
struct BadDesign
{
    const char* name;
    const char* json;
    const char* message; // a part of the error's text
};

class BadDesignTest : public testing::TestWithParam<BadDesign>
{};

TEST_P(BadDesignTest, IsRejectedWithAClearMessage)
{
    // Each case gets a new host, so whatever a rejected design left behind cannot reach the next
    // one.
    THost host(nullptr);
    try {
        framework::ReadComponent(Design(GetParam().json), &host, kClasses);
        FAIL() << "accepted";
    } catch (const EReadError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
}

// Each message is matched in part, with the place included where the case is about it.
// TagAboveInt32 uses 2147483648, one more than the largest 32-bit signed value, while the 1e300
// cases lie far outside it.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadDesignTest,
    testing::Values(
        BadDesign{"UnknownProperty",
                  R"({"class":"THost","components":[{"class":"TSkimlet","name":"S",
                      "properties":{"Proxxy":"x"}}]})",
                  "S.Proxxy: unknown property"},
        BadDesign{"WrongType",
                  R"({"class":"THost","components":[{"class":"TSkimlet","name":"S",
                      "properties":{"Data":[{"URL":12}]}}]})",
                  "S.Data[0].URL: expected text, got a number"},
        BadDesign{"UnknownHandler",
                  R"({"class":"THost","components":[{"class":"TSkimlet","name":"S",
                      "properties":{"OnData":"Nowhere"}}]})",
                  "\"Nowhere\" is not a handler of THost"},
        BadDesign{"HandlerOfOtherShape",
                  R"({"class":"THost","components":[{"class":"TSkimlet","name":"S",
                      "properties":{"OnData":"WrongShape"}}]})",
                  "is not a handler"},
        BadDesign{"ClassNotAvailable", R"({"class":"THost","components":[{"class":"TThread"}]})",
                  "class \"TThread\" is not available"},
        BadDesign{"WrongRootClass", R"({"class":"TSkimlet"})", "cannot be read into a THost"},
        BadDesign{"TagNotWhole", R"({"class":"THost","properties":{"Tag":1.5}})",
                  "Tag: expected a whole number"},
        // Beyond any integer type: must be refused before it is converted.
        BadDesign{"TagFarTooLarge", R"({"class":"THost","properties":{"Tag":1e300}})",
                  "Tag: number out of range"},
        BadDesign{"TagFarTooSmall", R"({"class":"THost","properties":{"Tag":-1e300}})",
                  "Tag: number out of range"},
        BadDesign{"TagAboveInt32", R"({"class":"THost","properties":{"Tag":2147483648}})",
                  "Tag: number out of range"},
        // An unnamed root still gives the message a place.
        BadDesign{"PropertiesNotAnObject", R"({"class":"THost","properties":[1]})",
                  "design: expected an object of properties, got a list"},
        BadDesign{"ComponentNotAnObject", R"({"class":"THost","name":"","components":[5]})",
                  "design: expected a component object, got a number"},
        BadDesign{"ChildPropertiesNotAnObject",
                  R"({"class":"THost","components":[{"class":"TSkimlet","properties":"x"}]})",
                  ".?: expected an object of properties, got text"}),
    [](const testing::TestParamInfo<BadDesign>& info) { return info.param.name; });

TEST(DesignTest, TextThatIsNotJsonIsRejected)
{
    EXPECT_THROW(framework::ParseDesign("{\"class\": "), EReadError);
    // This one is valid JSON, but a list at the top where a design has to be an object.
    EXPECT_THROW(framework::ParseDesign("[1, 2]"), EReadError);
}

TEST(MemoryStreamTest, LoadsWholeFileAndNamesAMissingOne)
{
    ScopedWorkDir dir;
    // A zero byte at index 1 and 100003 bytes in all, so a load that stops at a zero or after a
    // first block is noticed.
    const std::string content = std::string("a\0b", 3) + std::string(100000, 'x');
    WriteFile("page.htm", content);
    TMemoryStream stream;
    stream.LoadFromFile("page.htm");
    EXPECT_EQ(std::string(stream.Memory(), static_cast<std::size_t>(stream.Size())), content);
    try {
        stream.LoadFromFile("missing.htm");
        FAIL() << "no exception";
    } catch (const EFOpenError& e) {
        EXPECT_STREQ(e.what(), "Cannot open file missing.htm");
    }
}

// Above and below the size at which the buffer takes huge pages.
class MemoryStreamSizeTest : public testing::TestWithParam<std::size_t>
{};

TEST_P(MemoryStreamSizeTest, KeepsItsBytesWhenTheFileShrinksOrGoes)
{
    ScopedWorkDir dir;
    std::string content(GetParam(), '\0');
    // The pattern repeats every 251 bytes, which does not divide a page or block size, so a block
    // put in the wrong place shows. It begins 0, 131, 11 (262 % 251).
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 131 % 251);
    WriteFile("page.htm", content);
    TMemoryStream stream;
    stream.LoadFromFile("page.htm");
    // Reading a file mapping past the file's new end would raise SIGBUS, so this passes only if
    // the stream holds bytes of its own.
    std::filesystem::resize_file("page.htm", 0);
    EXPECT_EQ(std::string(stream.Memory(), static_cast<std::size_t>(stream.Size())), content);
    std::filesystem::remove("page.htm");
    EXPECT_EQ(std::string(stream.Memory(), static_cast<std::size_t>(stream.Size())), content);
}

// The sizes are 102400, 2097152 and 3145729 bytes. The last is one byte over a whole number of
// MiB, so a tail that fills no block is covered too.
INSTANTIATE_TEST_SUITE_P(Sizes, MemoryStreamSizeTest,
                         testing::Values(std::size_t{100} << 10, std::size_t{2} << 20,
                                         (std::size_t{3} << 20) + 1));

} // namespace

#include "framework_test.moc"
