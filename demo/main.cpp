// skdemo: the quote window "Simple Skimlet demo".
#include "demo/Uskdemo.h"

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    application.Initialize();
    application.CreateForm(Form1);
    application.Run();
    return 0;
}
