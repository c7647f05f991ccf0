// Any bytes as a stored design, read into a collector and into a window with
// the demo's classes. The reader either refuses them with EReadError, naming
// where (or saying the text is no design), or what it read writes back to a
// design that reads again to the same properties.
#include "framework/design.h"
#include "framework/exceptions.h"
#include "framework/widgets/forms.h"
#include "framework/widgets/grids.h"
#include "framework/widgets/stdctrls.h"
#include "fuzz/check.h"
#include "skimlet/skimlet.h"

#include <QApplication>
#include <QByteArray>
#include <QJsonDocument>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::vector<const QMetaObject*> kFormClasses = {
    &TSkimlet::staticMetaObject, &TLabel::staticMetaObject, &TStringGrid::staticMetaObject,
    &TButton::staticMetaObject, &TCheckBox::staticMetaObject};

std::string Show(const QJsonObject& design)
{
    return QJsonDocument(design).toJson(QJsonDocument::Compact).toStdString();
}

// Every byte of what a collector keeps, compared directly: a writer that
// loses bytes would lose them alike in both designs.
void ExpectSameCollectors(const TComponent* a, const TComponent* b)
{
    std::vector<const TSkimlet*> left;
    std::vector<const TSkimlet*> right;
    if (auto* s = qobject_cast<const TSkimlet*>(a))
        left.push_back(s);
    if (auto* s = qobject_cast<const TSkimlet*>(b))
        right.push_back(s);
    for (const TComponent* c : a->Components())
        if (auto* s = qobject_cast<const TSkimlet*>(c))
            left.push_back(s);
    for (const TComponent* c : b->Components())
        if (auto* s = qobject_cast<const TSkimlet*>(c))
            right.push_back(s);
    FUZZ_CHECK(left.size() == right.size(), "%zu collectors, then %zu", left.size(), right.size());
    for (std::size_t i = 0; i < left.size(); ++i) {
        const TSkimlet& x = *left[i];
        const TSkimlet& y = *right[i];
        FUZZ_CHECK(x.Name() == y.Name() && x.Proxy() == y.Proxy() &&
                       x.ProxyUserID() == y.ProxyUserID(),
                   "collector %zu's settings differ", i);
        FUZZ_CHECK(x.Data()->Count() == y.Data()->Count(), "collector %zu's item count differs", i);
        for (std::int32_t k = 0; k < x.Data()->Count(); ++k) {
            const TSkimletItem& p = *x.Data()->Items(k);
            const TSkimletItem& q = *y.Data()->Items(k);
            FUZZ_CHECK(p.URL() == q.URL() && p.ScanFirst() == q.ScanFirst() &&
                           p.ScanFrom() == q.ScanFrom() && p.ScanTo() == q.ScanTo(),
                       "collector %zu, item %d differs", i, k);
        }
    }
}

// A refusal while reading names the place: "<path>: <what>".
void ExpectPath(const EReadError& error)
{
    const std::string message = error.Message();
    const auto colon = message.find(": ");
    FUZZ_CHECK(colon != std::string::npos && colon > 0 && colon + 2 < message.size(),
               "no path in \"%s\"", message.c_str());
}

template <class Root>
void RoundTrip(const QJsonObject& design, const std::vector<const QMetaObject*>& classes)
{
    const auto first = std::make_unique<Root>(nullptr);
    try {
        framework::ReadComponent(design, first.get(), classes);
    } catch (const EReadError& error) {
        ExpectPath(error);
        return;
    }
    const QJsonObject written = framework::WriteComponent(first.get());
    const auto second = std::make_unique<Root>(nullptr);
    try {
        framework::ReadComponent(written, second.get(), classes);
    } catch (const EReadError& error) {
        FUZZ_CHECK(false, "a written design is refused: %s\n  %s", error.what(),
                   Show(written).c_str());
    }
    const QJsonObject again = framework::WriteComponent(second.get());
    FUZZ_CHECK(again == written, "read again, the design changed:\n  %s\n  %s",
               Show(written).c_str(), Show(again).c_str());
    ExpectSameCollectors(first.get(), second.get());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QJsonObject design;
    try {
        design = framework::ParseDesign(
            QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    } catch (const EReadError& error) {
        FUZZ_CHECK(!error.Message().empty(), "an empty message");
        return 0;
    }
    // The class named decides the root, so that the corpus keeps both kinds.
    if (design.value("class").toString() == "TSkimlet")
        RoundTrip<TSkimlet>(design, {&TSkimlet::staticMetaObject});
    else
        RoundTrip<TForm>(design, kFormClasses);
    return 0;
}
