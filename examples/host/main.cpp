// Prints the value cut out of each page named on the command line:
//   host URL FIRST FROM TO [URL FIRST FROM TO ...]
#include <skimlet/skimlet.h>

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TSkimlet collector(nullptr);
    for (int i = 1; i + 3 < argc; i += 4) {
        TSkimletItem* item = collector.Data()->Add();
        item->SetURL(argv[i]);
        item->SetScanFirst(argv[i + 1]);
        item->SetScanFrom(argv[i + 2]);
        item->SetScanTo(argv[i + 3]);
    }
    int failures = 0;
    collector.SetOnData([](TObject*, std::int32_t index, std::string value) {
        std::printf("%d\t%s\n", index, value.c_str());
    });
    collector.SetOnCollectError([&](TObject*, std::int32_t index, std::int32_t code) {
        std::printf("%d\terror %d\n", index, code);
        ++failures;
    });
    collector.Collect();
    return failures == 0 ? 0 : 1;
}
