#include "app/ProgramRT.h"

// The program body lives in the app library, so that its start-up order is tested with the rest.
int main(int argc, char** argv)
{
    return app::RunProgram(argc, argv);
}
