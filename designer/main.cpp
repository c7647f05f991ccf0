// skdesign: builds, tests and saves collector designs; opens the design named
// on the command line, if any, and with --history DB the history that
// skimlet --history wrote, charting the selected item.
#include "designer/designerform.h"

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    application.Initialize();
    application.CreateForm(DesignerForm);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    const qsizetype history = arguments.indexOf("--history");
    if (history >= 0 && history + 1 < arguments.size()) {
        const QString where = arguments.at(history + 1);
        arguments.remove(history, 2);
        if (!arguments.isEmpty())
            DesignerForm->OpenFile(arguments.front());
        DesignerForm->OpenHistory(where);
    } else if (!arguments.isEmpty()) {
        DesignerForm->OpenFile(arguments.front());
    }
    application.Run();
    return 0;
}
