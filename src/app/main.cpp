#include "Unit1.h"
#include "Unit2.h"
#include "application.h"

int main(int argc, char *argv[])
{
    plat::TApplication application(argc, argv);
    plat::Application->Initialize();
    plat::Application->CreateForm(Form1);
    plat::Application->CreateForm(Form2);
    plat::Application->Run();
    return 0;
}
