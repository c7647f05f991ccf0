// skdesign: builds, tests and saves collector designs; opens the design named
// on the command line, if any.
#include "designer/designerform.h"

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    application.Initialize();
    application.CreateForm(DesignerForm);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 1)
        DesignerForm->OpenFile(arguments.at(1));
    application.Run();
    return 0;
}
